# Static checks that a PowerShell script uses nothing Windows PowerShell 5.1
# lacks, and an inventory of the .NET types it names.
#
# Dot-source this file; it only defines functions. It runs in PowerShell 7:
# that parser knows every construct we look for and hands back a tree and
# tokens for it, where 5.1's parser would only stop at the first one with an
# error. Everything here is read from the parse; nothing of the script under
# check is run.
#
# A finding is an object with File, Line, What (the construct, short) and Why
# (what goes wrong in 5.1).

using namespace System.Management.Automation.Language

function Read-Ps51Script {
    param([Parameter(Mandatory)] [string] $Path)

    $resolved = (Resolve-Path -LiteralPath $Path -ErrorAction Stop).ProviderPath
    $tokens = $null
    $errors = $null
    $ast = [Parser]::ParseFile($resolved, [ref] $tokens, [ref] $errors)
    [pscustomobject]@{ Path = $resolved; Ast = $ast; Tokens = $tokens; Errors = $errors }
}

function New-Ps51Finding([string] $File, [int] $Line, [string] $What, [string] $Why) {
    [pscustomobject]@{ File = $File; Line = $Line; What = $What; Why = $Why }
}

# One line per finding, for assertion messages a person reads.
function Format-Ps51Finding {
    param([Parameter(ValueFromPipeline)] [object] $Finding)
    process {
        if ($null -ne $Finding) { '{0}:{1}: {2}: {3}' -f $Finding.File, $Finding.Line, $Finding.What, $Finding.Why }
    }
}

function Get-Ps51ParseError {
    param([Parameter(Mandatory)] [string] $Path)

    $script = Read-Ps51Script $Path
    foreach ($e in $script.Errors) {
        New-Ps51Finding $script.Path $e.Extent.StartLineNumber 'parse error' "$($e.ErrorId): $($e.Message)"
    }
}

# Every token, including those nested inside expandable strings ("$(...)"),
# which the parser does not list at the top level.
function Get-Ps51TokenTree([Token[]] $Tokens) {
    foreach ($token in $Tokens) {
        $token
        if ($token -is [StringExpandableToken] -and $null -ne $token.NestedTokens) {
            Get-Ps51TokenTree $token.NestedTokens
        }
    }
}

# The `e and `u{...} escapes of one token's own text. The parser has already
# expanded them in the token's value, so only the raw text shows whether they
# were written. Whatever belongs to a nested token ($var, $(...), a
# single-quoted string inside a subexpression) is blanked out first: it is
# not this token's text, and nested expandable strings get their own turn.
function Find-Ps51EscapeInToken([Token] $Token) {
    $text = $Token.Text.ToCharArray()
    if ($Token -is [StringExpandableToken] -and $null -ne $Token.NestedTokens) {
        $base = $Token.Extent.StartOffset
        foreach ($nested in $Token.NestedTokens) {
            for ($i = $nested.Extent.StartOffset - $base; $i -lt $nested.Extent.EndOffset - $base; $i++) {
                if ($text[$i] -ne "`n") { $text[$i] = ' ' }
            }
        }
    }
    $line = $Token.Extent.StartLineNumber
    for ($i = 0; $i -lt $text.Length; $i++) {
        if ($text[$i] -eq "`n") { $line++; continue }
        if ($text[$i] -ne '`' -or $i + 1 -ge $text.Length) { continue }
        # PowerShell's escapes are case-sensitive: `E is a plain E everywhere.
        $next = [string] $text[$i + 1]
        if ($next -ceq 'e') {
            [pscustomobject]@{ Line = $line; What = 'escape `e'
                Why = 'the `e escape (ESC) came in PowerShell 6.0; 5.1 reads it as a plain "e"' }
        }
        elseif ($next -ceq 'u') {
            # 7 accepts `u only as `u{hex}; anything else is a parse error there.
            [pscustomobject]@{ Line = $line; What = 'escape `u{}'
                Why = 'the `u{...} escape came in PowerShell 6.0; 5.1 reads it as the plain text "u{...}"' }
        }
        # The escaped character is used up, so that `` (a literal backtick)
        # followed by e is not taken for `e.
        if ($next -eq "`n") { $line++ }
        $i++
    }
}

# Automatic and preference variables that 5.1 does not define.
function Get-Ps51MissingVariable {
    $platform = 'an automatic variable of PowerShell 6.0 and later; in 5.1 it is undefined: $null, or an error under Set-StrictMode'
    @{
        'IsWindows'                              = $platform
        'IsLinux'                                = $platform
        'IsMacOS'                                = $platform
        'IsCoreCLR'                              = $platform
        'PSStyle'                                = 'an automatic variable of PowerShell 7.2 and later; in 5.1 it is undefined: $null, or an error under Set-StrictMode'
        # Setting these fails silently in 5.1: the script reads as if it
        # relied on the behaviour, and 5.1 never gives it.
        'PSNativeCommandUseErrorActionPreference' = 'a preference of PowerShell 7.3 and later; 5.1 ignores it, so a native command that exits non-zero does not stop the script there'
        'PSNativeCommandArgumentPassing'         = 'a preference of PowerShell 7.3 and later; 5.1 ignores it and passes arguments to native commands in its own, older way'
    }
}

# Commands that 5.1 does not have at all.
function Get-Ps51MissingCommand {
    @{
        'Get-Error'        = 'a cmdlet of PowerShell 7.0 and later; 5.1 does not have it'
        'Join-String'      = 'a cmdlet of PowerShell 6.2 and later; 5.1 does not have it'
        # Other cmdlets of the built-in modules that came after 5.1. A script
        # calling them stops in 5.1 with "not recognized".
        'Test-Json'        = 'a cmdlet of PowerShell 6.1 and later; 5.1 does not have it'
        'Get-Uptime'       = 'a cmdlet of PowerShell 6.0 and later; 5.1 does not have it'
        'Remove-Service'   = 'a cmdlet of PowerShell 6.0 and later; 5.1 does not have it'
        'Remove-Alias'     = 'a cmdlet of PowerShell 6.0 and later; 5.1 does not have it (use Remove-Item Alias:\...)'
        'Get-SecureRandom' = 'a cmdlet of PowerShell 7.4 and later; 5.1 does not have it'
    }
}

# Parameters that 5.1's version of a command lacks. Shortest is the shortest
# prefix that names only that parameter: shorter ones are also a prefix of a
# parameter 5.1 has (common parameters included), so they bind to that
# parameter there, or are ambiguous in both versions, and are not ours to flag.
function Get-Ps51MissingParameter {
    $none = 'has no such parameter in 5.1; the command stops with "A parameter cannot be found"'
    @{
        'ForEach-Object'   = @(
            @{ Parameter = 'Parallel'; Shortest = 'Pa'; Why = "came in PowerShell 7.0; ForEach-Object $none" })
        'ConvertFrom-Json' = @(
            @{ Parameter = 'AsHashtable'; Shortest = 'A'; Why = "came in PowerShell 6.0; ConvertFrom-Json $none" }
            # -De is also a prefix of -Debug.
            @{ Parameter = 'Depth'; Shortest = 'Dep'; Why = "came after 5.1; ConvertFrom-Json $none" }
            @{ Parameter = 'NoEnumerate'; Shortest = 'N'; Why = "came after 5.1; ConvertFrom-Json $none" })
        # The remaining rows are the post-5.1 switches most often reached for
        # in scripts; 5.1's syntax of each command has none of them.
        'ConvertTo-Json'   = @(
            @{ Parameter = 'AsArray'; Shortest = 'A'; Why = "came after 5.1; ConvertTo-Json $none" }
            # -E is also a prefix of -ErrorAction and -ErrorVariable.
            @{ Parameter = 'EnumsAsStrings'; Shortest = 'En'; Why = "came after 5.1; ConvertTo-Json $none" }
            @{ Parameter = 'EscapeHandling'; Shortest = 'Es'; Why = "came after 5.1; ConvertTo-Json $none" })
        'Get-Content'      = @(
            @{ Parameter = 'AsByteStream'; Shortest = 'A'; Why = "came in PowerShell 6.0 (5.1 uses -Encoding Byte); Get-Content $none" })
        'Set-Content'      = @(
            @{ Parameter = 'AsByteStream'; Shortest = 'A'; Why = "came in PowerShell 6.0 (5.1 uses -Encoding Byte); Set-Content $none" })
        'Add-Content'      = @(
            @{ Parameter = 'AsByteStream'; Shortest = 'A'; Why = "came in PowerShell 6.0 (5.1 uses -Encoding Byte); Add-Content $none" })
        'Split-Path'       = @(
            # -Leaf is a parameter of its own in 5.1.
            @{ Parameter = 'LeafBase'; Shortest = 'LeafB'; Why = "came in PowerShell 6.0; Split-Path $none" }
            @{ Parameter = 'Extension'; Shortest = 'Ex'; Why = "came in PowerShell 6.0; Split-Path $none" })
    }
}

# The command a CommandAst calls, as a cmdlet name: module qualification of
# the built-in modules removed, the built-in aliases we care about resolved.
# $null when the name is not a constant (& $block, & $name).
function Resolve-Ps51CommandName([CommandAst] $Command) {
    $name = $Command.GetCommandName()
    if ([string]::IsNullOrEmpty($name)) { return $null }
    if ($name -match '^Microsoft\.PowerShell\.[A-Za-z.]+\\(?<cmdlet>[^\\]+)$') { $name = $Matches.cmdlet }
    switch ($name) {
        '%' { return 'ForEach-Object' }
        'foreach' { return 'ForEach-Object' }
    }
    return $name
}

function Get-Ps51Incompatibility {
    param([Parameter(Mandatory)] [string] $Path)

    $script = Read-Ps51Script $Path
    $file = $script.Path
    if ($script.Errors.Count -gt 0) {
        # A tree built around errors is not the script anybody will run;
        # walking it would report guesses.
        Get-Ps51ParseError $file
        return
    }

    $missingVariables = Get-Ps51MissingVariable
    $missingCommands = Get-Ps51MissingCommand
    $missingParameters = Get-Ps51MissingParameter
    $unparsable = 'Windows PowerShell 5.1 cannot parse the script'

    $findings = [System.Collections.Generic.List[object]]::new()
    $add = { param($Line, $What, $Why) $findings.Add((New-Ps51Finding $file $Line $What $Why)) }

    foreach ($node in $script.Ast.FindAll({ $true }, $true)) {
        $line = $node.Extent.StartLineNumber
        switch ($node) {
            { $_ -is [TernaryExpressionAst] } {
                & $add $line 'ternary operator ?:' "came in PowerShell 7.0; $unparsable"
            }
            { $_ -is [PipelineChainAst] } {
                & $add $line "pipeline chain operator $($_.Operator -eq [TokenKind]::AndAnd ? '&&' : '||')" "came in PowerShell 7.0; $unparsable"
            }
            { ($_ -is [PipelineAst] -or $_ -is [PipelineChainAst]) -and $_.Background } {
                & $add $line 'background operator &' "came in PowerShell 6.0; $unparsable"
            }
            { $_ -is [ScriptBlockAst] -and $null -ne $_.CleanBlock } {
                & $add $_.CleanBlock.Extent.StartLineNumber 'clean block' "came in PowerShell 7.3; $unparsable"
            }
            { $_ -is [VariableExpressionAst] } {
                # $IsWindows, ${IsWindows}, $global:IsWindows, $variable:IsWindows,
                # $using:IsWindows (whose path comes without its qualifier).
                # A drive such as env: names something else.
                $userPath = $_.VariablePath.UserPath
                $qualifier, $name = if ($userPath.Contains(':')) { $userPath.Split(':', 2) } else { '', $userPath }
                if ($qualifier -in '', 'global', 'local', 'script', 'private', 'using', 'variable' -and
                    $missingVariables.ContainsKey($name)) {
                    & $add $line "variable `$$name" $missingVariables[$name]
                }
            }
            { $_ -is [BinaryExpressionAst] -and $_.Operator -in 'Ireplace', 'Creplace' } {
                # 5.1 takes a script block as the substitution for text: the
                # block's source becomes the replacement. No error, a wrong
                # result, so it is worth catching here.
                $right = $_.Right
                $substitution = if ($right -is [ArrayLiteralAst] -and $right.Elements.Count -eq 2) { $right.Elements[1] } else { $right }
                if ($substitution -is [ScriptBlockExpressionAst]) {
                    & $add $line '-replace with a script block' 'came in PowerShell 6.1; 5.1 replaces with the text of the script block'
                }
            }
            { $_ -is [CommandAst] } {
                $command = Resolve-Ps51CommandName $_
                if ($null -eq $command) { break }
                if ($command -eq 'Write-Host') {
                    & $add $line 'Write-Host' ('writes to standard output when output is redirected, as deployment engines redirect it, ' +
                        'so its text reads as detection output; use Write-Verbose for diagnostics')
                }
                if ($missingCommands.ContainsKey($command)) {
                    & $add $line $command $missingCommands[$command]
                }
                if ($missingParameters.ContainsKey($command)) {
                    foreach ($parameter in $_.CommandElements | Where-Object { $_ -is [CommandParameterAst] }) {
                        $written = $parameter.ParameterName
                        foreach ($missing in $missingParameters[$command]) {
                            if ($written.Length -ge $missing.Shortest.Length -and
                                $missing.Parameter.StartsWith($written, [StringComparison]::OrdinalIgnoreCase)) {
                                & $add $parameter.Extent.StartLineNumber "$command -$($missing.Parameter)" $missing.Why
                            }
                        }
                    }
                }
            }
        }
    }

    $operators = @{
        ([TokenKind]::QuestionQuestion)       = 'null-coalescing operator ??'
        ([TokenKind]::QuestionQuestionEquals) = 'null-coalescing assignment ??='
        ([TokenKind]::QuestionDot)            = 'null-conditional member access ?.'
        ([TokenKind]::QuestionLBracket)       = 'null-conditional index ?[]'
    }
    # Escapes are processed in double-quoted strings and here-strings, and
    # also in bare command arguments (Generic tokens): Write-Output a`eb
    # prints ESC in 7 and "e" in 5.1. Single-quoted strings have none.
    $escaping = [TokenKind]::StringExpandable, [TokenKind]::HereStringExpandable, [TokenKind]::Generic
    foreach ($token in Get-Ps51TokenTree $script.Tokens) {
        if ($operators.ContainsKey($token.Kind)) {
            & $add $token.Extent.StartLineNumber $operators[$token.Kind] "came in PowerShell 7.0 or later; $unparsable"
        }
        elseif ($token.Kind -in $escaping) {
            foreach ($escape in Find-Ps51EscapeInToken $token) { & $add $escape.Line $escape.What $escape.Why }
        }
    }

    # #requires naming a later version or the Core edition makes 5.1 refuse
    # the whole script before it runs a line of it.
    $requirements = $script.Ast.ScriptRequirements
    if ($null -ne $requirements) {
        $requiresLine = @($script.Tokens | Where-Object { $_.Kind -eq [TokenKind]::Comment -and $_.Text -match '^#requires\b' } |
                ForEach-Object { $_.Extent.StartLineNumber }) + 1 | Select-Object -First 1
        if ($null -ne $requirements.RequiredPSVersion -and $requirements.RequiredPSVersion.Major -gt 5) {
            & $add $requiresLine "#requires -Version $($requirements.RequiredPSVersion)" '5.1 refuses to run a script that requires a later version'
        }
        if ($requirements.RequiredPSEditions -contains 'Core' -and $requirements.RequiredPSEditions -notcontains 'Desktop') {
            & $add $requiresLine '#requires -PSEdition Core' '5.1 is the Desktop edition and refuses to run a script that requires Core'
        }
    }

    $findings | Sort-Object Line, What
}

# A type name as PowerShell would see it: accelerators ([string], [psobject],
# [hashtable]) replaced by the full name of the type they stand for, so that
# [psobject] and [System.Management.Automation.PSObject] are one type. Names
# that are no accelerator stay as written ([Console] stays "Console"): what
# else they resolve to depends on the assemblies of the runtime at hand.
function ConvertTo-Ps51TypeName([ITypeName] $TypeName, [System.Collections.Generic.IDictionary[string, type]] $Accelerators) {
    if ($TypeName -is [ArrayTypeName]) {
        return '{0}[{1}]' -f (ConvertTo-Ps51TypeName $TypeName.ElementType $Accelerators), (',' * ($TypeName.Rank - 1))
    }
    if ($TypeName -is [GenericTypeName]) {
        $arguments = foreach ($argument in $TypeName.GenericArguments) { ConvertTo-Ps51TypeName $argument $Accelerators }
        return '{0}[{1}]' -f (ConvertTo-Ps51TypeName $TypeName.TypeName $Accelerators), ($arguments -join ',')
    }
    $type = $null
    if ($Accelerators.TryGetValue($TypeName.Name, [ref] $type)) { return $type.FullName }
    # As written, casing included, from the source text; Name is used only
    # where the text holds more (an assembly name after a comma).
    if ($TypeName.Extent.Text -ieq $TypeName.Name) { return $TypeName.Extent.Text }
    return $TypeName.Name
}

# The type a New-Object call creates, when it is written as a constant
# string: the value of -TypeName (or a prefix of it), else the first
# positional argument. New-Object has the same parameters in 5.1 and 7;
# -Strict, -Verbose and -Debug are its only switches, every other parameter
# takes the element after it. -ComObject names a COM class, not a .NET type.
function Get-Ps51NewObjectTypeName([CommandAst] $Command) {
    $elements = $Command.CommandElements
    $typeArgument = $null
    $positional = [System.Collections.Generic.List[object]]::new()
    for ($i = 1; $i -lt $elements.Count; $i++) {
        $element = $elements[$i]
        if ($element -is [CommandParameterAst]) {
            $name = $element.ParameterName
            if ($name -eq '') { continue }
            $value = $element.Argument
            $isSwitch = [bool] ('Strict', 'Verbose', 'Debug' | Where-Object { $_.StartsWith($name, [StringComparison]::OrdinalIgnoreCase) })
            if ($null -eq $value -and -not $isSwitch -and $i + 1 -lt $elements.Count) {
                $i++
                $value = $elements[$i]
            }
            if ('TypeName'.StartsWith($name, [StringComparison]::OrdinalIgnoreCase)) { $typeArgument = $value }
            elseif ('ComObject'.StartsWith($name, [StringComparison]::OrdinalIgnoreCase)) { return }
        }
        elseif (-not ($element -is [VariableExpressionAst] -and $element.Splatted)) {
            $positional.Add($element)
        }
    }
    if ($null -eq $typeArgument -and $positional.Count -gt 0) { $typeArgument = $positional[0] }
    # A double-quoted string without variables is a constant as well.
    if ($typeArgument -is [StringConstantExpressionAst]) { return $typeArgument.Value }
}

# Every .NET type the script names: type literals ([Console]::Error,
# -is [string]), type constraints (parameters, casts) and the constant type
# name of New-Object. Attributes ([CmdletBinding()], [Parameter()]) are left
# out: they configure PowerShell's own parameter binding and give the script
# no object to call into.
function Get-Ps51TypeName {
    param([Parameter(Mandatory)] [string] $Path)

    $script = Read-Ps51Script $Path
    $accelerators = [psobject].Assembly.GetType('System.Management.Automation.TypeAccelerators')::Get
    $names = [System.Collections.Generic.SortedSet[string]]::new([StringComparer]::OrdinalIgnoreCase)
    $nodes = $script.Ast.FindAll({
            param($node)
            $node -is [TypeExpressionAst] -or $node -is [TypeConstraintAst] -or
            ($node -is [CommandAst] -and (Resolve-Ps51CommandName $node) -eq 'New-Object')
        }, $true)
    foreach ($node in $nodes) {
        if ($node -is [CommandAst]) {
            $written = Get-Ps51NewObjectTypeName $node
            if ([string]::IsNullOrWhiteSpace($written)) { continue }
            # Read the string as PowerShell reads a type name, so that
            # 'psobject' and 'System.Collections.Generic.List[string]' come
            # out as the type literals with the same names do.
            $tokens = $null
            $errors = $null
            $literal = [Parser]::ParseInput("[$written]", [ref] $tokens, [ref] $errors).Find({ $args[0] -is [TypeExpressionAst] }, $true)
            if ($errors.Count -eq 0 -and $null -ne $literal) {
                [void] $names.Add((ConvertTo-Ps51TypeName $literal.TypeName $accelerators))
            }
            else {
                [void] $names.Add($written)
            }
        }
        else {
            [void] $names.Add((ConvertTo-Ps51TypeName $node.TypeName $accelerators))
        }
    }
    [string[]] $names
}

# How the types a script names differ from the reviewed list: 'new' for a
# type the list lacks, 'vanished' for a listed type the script no longer
# names. Case does not count, as it does not for PowerShell.
function Compare-Ps51TypeList {
    param(
        [AllowEmptyCollection()] [string[]] $Actual,
        [AllowEmptyCollection()] [string[]] $Expected
    )
    $actualSet = [System.Collections.Generic.HashSet[string]]::new([string[]] @($Actual), [StringComparer]::OrdinalIgnoreCase)
    $expectedSet = [System.Collections.Generic.HashSet[string]]::new([string[]] @($Expected), [StringComparer]::OrdinalIgnoreCase)
    foreach ($name in $Actual) {
        if (-not $expectedSet.Contains($name)) { [pscustomobject]@{ Type = $name; Change = 'new' } }
    }
    foreach ($name in $Expected) {
        if (-not $actualSet.Contains($name)) { [pscustomobject]@{ Type = $name; Change = 'vanished' } }
    }
}
