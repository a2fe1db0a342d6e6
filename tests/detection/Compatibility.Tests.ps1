# The detection script and the install script must run in Windows PowerShell
# 5.1, which this machine cannot run. These tests read them with PowerShell
# 7's parser instead and look for whatever 5.1 lacks (Ps51Compatibility.ps1),
# and they hold the .NET types that the detection script names to a reviewed
# list, so that a new type is a deliberate change.
#
# Each construct that 5.1 lacks (?:, && and ||, ??, ?., `e, $IsWindows,
# $PSStyle, ForEach-Object -Parallel, Write-Host, and more) is shown failing
# on a snippet; fixtures/compat holds text that only resembles them and a
# file that does not parse. Windows PowerShell 5.1 itself does not run here.

BeforeAll {
    # Every .NET type deploy/Test-KestrovanRemoved.ps1 names, as
    # Get-Ps51TypeName reports it (accelerators such as [string] as full
    # names, anything else as written). Each of them is exposed to
    # Constrained Language Mode, where the script may have to run, so the
    # list changes only by decision: when the script starts or stops naming
    # a type, review the change and edit this list to match.
    # (Names under the script's "using namespace" lines stand as written.)
    $ReviewedTypes = @(
        'CodePagesEncodingProvider'
        'Console'
        'DebugRecord'
        'Encoding'
        'IO.File'
        'object[]'
        'RegistryKey'
        'System.Byte[]'
        'System.Char'
        'System.Collections.Hashtable'
        'System.Collections.Specialized.OrderedDictionary'
        'System.String'
        'System.Text.RegularExpressions.Regex'
        'VerboseRecord'
        'WarningRecord'
    )

    . (Join-Path $PSScriptRoot 'Ps51Compatibility.ps1')
    $Deploy = [System.IO.Path]::GetFullPath((Join-Path $PSScriptRoot '../../deploy'))
    $DetectionScript = Join-Path $Deploy 'Test-KestrovanRemoved.ps1'
    $Fixtures = Join-Path $PSScriptRoot 'fixtures/compat'

    # Writes a snippet to a file of its own, after one line of comment, so
    # that its first line is line 2 of the file.
    function New-Snippet([string[]] $Code) {
        $path = Join-Path $TestDrive 'snippet.ps1'
        Set-Content -LiteralPath $path -Value (@('# snippet') + $Code)
        $path
    }
}

Describe 'The shipped scripts under Windows PowerShell 5.1' {
    It '<Script> parses without errors' -ForEach @(
        @{ Script = 'Test-KestrovanRemoved.ps1' }
        @{ Script = 'Uninstall-KestrovanDriver.ps1' }
    ) {
        Get-Ps51ParseError (Join-Path $Deploy $Script) | Format-Ps51Finding | Should -BeNullOrEmpty
    }

    It '<Script> uses nothing that Windows PowerShell 5.1 lacks' -ForEach @(
        @{ Script = 'Test-KestrovanRemoved.ps1' }
        @{ Script = 'Uninstall-KestrovanDriver.ps1' }
    ) {
        Get-Ps51Incompatibility (Join-Path $Deploy $Script) | Format-Ps51Finding | Should -BeNullOrEmpty
    }
}

Describe 'deploy/Test-KestrovanRemoved.ps1 under Windows PowerShell 5.1' {

    It 'names exactly the reviewed .NET types' {
        Compare-Ps51TypeList -Actual (Get-Ps51TypeName $DetectionScript) -Expected $ReviewedTypes |
            ForEach-Object { "$($_.Change) type $($_.Type)" } |
            Should -BeNullOrEmpty -Because ('each type the script names is exposed to Constrained Language Mode, ' +
                'so a new type is a deliberate change: review it, then bring $ReviewedTypes at the top of ' +
                'tests/detection/Compatibility.Tests.ps1 in line with the script')
    }
}

Describe 'The Windows PowerShell 5.1 compatibility check' {
    Context 'a construct that 5.1 lacks' {
        It 'flags <What> in <Code>' -ForEach @(
            @{ Code = '$v = $a ? 1 : 2'; Line = 2; What = 'ternary operator ?:' }
            @{ Code = 'Get-Date && Get-Date'; Line = 2; What = 'pipeline chain operator &&' }
            @{ Code = 'Get-Date || Get-Date'; Line = 2; What = 'pipeline chain operator ||' }
            @{ Code = '$v = $a ?? 1'; Line = 2; What = 'null-coalescing operator ??' }
            @{ Code = '"name: $($a ?? ''none'')"'; Line = 2; What = 'null-coalescing operator ??' }
            @{ Code = '$v ??= 1'; Line = 2; What = 'null-coalescing assignment ??=' }
            @{ Code = '$n = ${v}?.Length'; Line = 2; What = 'null-conditional member access ?.' }
            @{ Code = '$n = ${v}?[0]'; Line = 2; What = 'null-conditional index ?[]' }
            @{ Code = 'Get-Date &'; Line = 2; What = 'background operator &' }
            @{ Code = 'function Test-It { process { } clean { } }'; Line = 2; What = 'clean block' }
            @{ Code = '"`e[1mbold"'; Line = 2; What = 'escape `e' }
            @{ Code = '"```e[1mbold"'; Line = 2; What = 'escape `e' }
            @{ Code = '"$(''`e'')$("`e")"'; Line = 2; What = 'escape `e' }
            @{ Code = '@"', 'first', '`e[0m', '"@'; Line = 4; What = 'escape `e' }
            @{ Code = 'Write-Output plain`e'; Line = 2; What = 'escape `e' }
            @{ Code = '"`u{2713} done"'; Line = 2; What = 'escape `u{}' }
            @{ Code = 'if ($IsWindows) { }'; Line = 2; What = 'variable $IsWindows' }
            @{ Code = '$global:IsLinux'; Line = 2; What = 'variable $IsLinux' }
            @{ Code = '${IsMacOS}'; Line = 2; What = 'variable $IsMacOS' }
            @{ Code = '$ISCORECLR'; Line = 2; What = 'variable $ISCORECLR' }
            @{ Code = '$variable:PSStyle'; Line = 2; What = 'variable $PSStyle' }
            @{ Code = 'Start-Job { $using:IsWindows }'; Line = 2; What = 'variable $IsWindows' }
            @{ Code = '$PSNativeCommandUseErrorActionPreference = $true'; Line = 2; What = 'variable $PSNativeCommandUseErrorActionPreference' }
            @{ Code = '1..3 | ForEach-Object -Parallel { $_ }'; Line = 2; What = 'ForEach-Object -Parallel' }
            @{ Code = '1..3 | % -Pa { $_ }'; Line = 2; What = 'ForEach-Object -Parallel' }
            @{ Code = '1..3 | foreach -PARALLEL:{ $_ }'; Line = 2; What = 'ForEach-Object -Parallel' }
            @{ Code = '1..3 | Microsoft.PowerShell.Core\ForEach-Object -Par { $_ }'; Line = 2; What = 'ForEach-Object -Parallel' }
            @{ Code = 'Get-Error -Newest 1'; Line = 2; What = 'Get-Error' }
            @{ Code = '& ''Get-Error'''; Line = 2; What = 'Get-Error' }
            @{ Code = '''a'', ''b'' | Join-String -Separator '','''; Line = 2; What = 'Join-String' }
            @{ Code = '''{}'' | ConvertFrom-Json -AsHashtable'; Line = 2; What = 'ConvertFrom-Json -AsHashtable' }
            @{ Code = 'ConvertFrom-Json ''{}'' -as'; Line = 2; What = 'ConvertFrom-Json -AsHashtable' }
            @{ Code = '''{}'' | ConvertFrom-Json -Dep 5'; Line = 2; What = 'ConvertFrom-Json -Depth' }
            @{ Code = 'Write-Host ''left: queue'''; Line = 2; What = 'Write-Host' }
            @{ Code = 'Microsoft.PowerShell.Utility\Write-Host left'; Line = 2; What = 'Write-Host' }
            @{ Code = '"$(Write-Host left)"'; Line = 2; What = 'Write-Host' }
            @{ Code = 'Test-Json ''{}'''; Line = 2; What = 'Test-Json' }
            @{ Code = '$bytes = Get-Content $path -AsByteStream'; Line = 2; What = 'Get-Content -AsByteStream' }
            @{ Code = 'Split-Path $path -LeafBase'; Line = 2; What = 'Split-Path -LeafBase' }
            @{ Code = '@(1) | ConvertTo-Json -AsArray'; Line = 2; What = 'ConvertTo-Json -AsArray' }
            @{ Code = '''abc'' -replace ''b'', { ''B'' }'; Line = 2; What = '-replace with a script block' }
            @{ Code = '#requires -Version 7.0'; Line = 2; What = '#requires -Version 7.0' }
            @{ Code = '#requires -PSEdition Core'; Line = 2; What = '#requires -PSEdition Core' }
        ) {
            $path = New-Snippet $Code
            $found = @(Get-Ps51Incompatibility $path)
            $found.What | Should -Be $What -Because 'the construct is reported once, and nothing else is'
            $found[0].Line | Should -Be $Line
            $found[0].File | Should -Be $path
            $found[0].Why | Should -Not -BeNullOrEmpty
        }

        It 'says that Write-Host writes to standard output when output is redirected' {
            $found = Get-Ps51Incompatibility (New-Snippet 'Write-Host hi')
            $found.Why | Should -Match 'standard output when output is redirected'
        }
    }

    Context 'text that only resembles what 5.1 lacks' {
        It 'finds nothing in Lookalikes.ps1' {
            Get-Ps51Incompatibility (Join-Path $Fixtures 'Lookalikes.ps1') | Format-Ps51Finding | Should -BeNullOrEmpty
        }
    }

    Context 'a file that does not parse' {
        It 'fails the parse check at the line of the unclosed block' {
            $path = Join-Path $Fixtures 'SyntaxError.ps1'
            $found = @(Get-Ps51ParseError $path)
            $found.What | Should -Be 'parse error'
            $found[0].Line | Should -Be 2
            $found[0].Why | Should -Match 'MissingEndCurlyBrace'
        }

        It 'gives the construct check no clean result for it either' {
            (Get-Ps51Incompatibility (Join-Path $Fixtures 'SyntaxError.ps1')).What | Should -Contain 'parse error'
        }
    }

    Context 'the .NET types a script names' {
        It 'collects <Type> from <Code>' -ForEach @(
            @{ Code = '[Console]::Error.WriteLine(1)'; Type = 'Console' }
            @{ Code = 'function Test-It([int] $Count) { }'; Type = 'System.Int32' }
            @{ Code = '$v = [string] 5'; Type = 'System.String' }
            @{ Code = '$v -is [hashtable]'; Type = 'System.Collections.Hashtable' }
            @{ Code = '[string[]] $names = @()'; Type = 'System.String[]' }
            @{ Code = '[System.Collections.Generic.List[int]]::new()'; Type = 'System.Collections.Generic.List[System.Int32]' }
            @{ Code = '[psobject] $a; [PSObject] $b; [System.Management.Automation.PSObject] $c'; Type = 'System.Management.Automation.PSObject' }
            @{ Code = 'New-Object -TypeName System.Text.StringBuilder'; Type = 'System.Text.StringBuilder' }
            @{ Code = 'New-Object -Ty "version" "1.0"'; Type = 'System.Version' }
            @{ Code = 'New-Object Security.Principal.WindowsPrincipal ($identity)'; Type = 'Security.Principal.WindowsPrincipal' }
            @{ Code = 'New-Object -ArgumentList 4 System.Collections.ArrayList'; Type = 'System.Collections.ArrayList' }
            @{ Code = 'New-Object -Strict System.Text.StringBuilder -Verbose'; Type = 'System.Text.StringBuilder' }
            @{ Code = 'Microsoft.PowerShell.Utility\New-Object ''System.Collections.Generic.List[string]'''; Type = 'System.Collections.Generic.List[System.String]' }
        ) {
            Get-Ps51TypeName (New-Snippet $Code) | Should -Be $Type
        }

        It 'collects no type from <Code>' -ForEach @(
            @{ Code = 'New-Object $typeName' }
            @{ Code = 'New-Object "System.$kind"' }
            @{ Code = 'New-Object -ComObject Shell.Application' }
            @{ Code = '[CmdletBinding()] param([Parameter()] $Name)' }
            @{ Code = '"[string] is only text"' }
        ) {
            Get-Ps51TypeName (New-Snippet $Code) | Should -BeNullOrEmpty
        }

        It 'reports "<Report>" for <Actual> against the list <Expected>' -ForEach @(
            @{ Actual = 'System.String', 'Console'; Expected = 'System.String'; Report = 'new Console' }
            @{ Actual = 'System.String'; Expected = 'System.String', 'Console'; Report = 'vanished Console' }
            @{ Actual = 'System.String', 'Console'; Expected = 'System.String', 'Environment'; Report = 'new Console; vanished Environment' }
            @{ Actual = 'console', 'SYSTEM.STRING'; Expected = 'System.String', 'Console'; Report = '' }
        ) {
            $changes = Compare-Ps51TypeList -Actual $Actual -Expected $Expected | ForEach-Object { "$($_.Change) $($_.Type)" }
            $changes -join '; ' | Should -Be $Report
        }
    }
}
