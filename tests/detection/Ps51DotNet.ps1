# Static checks that the .NET a PowerShell script calls exists where Windows
# PowerShell 5.1 runs: in .NET Framework 4.6.2 (what Windows 10 version 1607
# ships) and, for the engine's own types, in PowerShell Standard 5.1 (the
# API that 5.1 and later share).
#
# Dot-source this file; it only defines functions. Both are read from their
# reference assemblies with System.Reflection.MetadataLoadContext, which
# reads metadata and never runs a line of them; the script under check is
# read from PowerShell 7's parse and not run either. Code that runs only in
# PowerShell 7 (a branch guarded by $PSVersionTable.PSEdition or by a
# function of the script that only tests it, or what follows such a guarded
# early return) is judged against the running pwsh instead.
#
# What is judged, with the key that names it in a finding and in the
# reviewed lists (case does not count, as it does not for PowerShell):
#   type T             a type literal, cast, parameter or variable type, or
#                      New-Object's constant type name, resolved as
#                      PowerShell resolves it: accelerator, full name,
#                      "System." prefix, each "using namespace"
#   [T]::M(n)          a static method with n arguments; [T]::P a static
#                      property or field; [T]::new(n) a constructor, also
#                      from New-Object T with n constant arguments
#   [T].M(n), [T].P    an instance member, where the syntax gives the
#                      receiver's type: a cast, a typed parameter or variable,
#                      a variable every assignment of which gives one type, a
#                      constructor's result, a literal, a member whose
#                      declared type is one type (not object), an element of
#                      a typed array, a few automatic variables
#   .M(n)              a method called on a receiver whose type the syntax
#                      does not give; it is not judged, so it is listed by
#                      name for a person to review
# A member is found as PowerShell's binder finds it: public, any case,
# inherited, static ones up the hierarchy, parameters with a default value
# left out, params arrays, a property written only where it has a public
# setter, and PowerShell's own members of every object (Count, Length,
# ForEach, Where, PSObject...). Property reads on dictionaries and PSObject
# are keys and notes, not .NET members, and are left alone, as are property
# reads of a receiver whose type the syntax does not give.
#
# A use is an object with File, Line, Key, Status (Found, Missing or
# Unjudged), Host (the one it is judged against) and Why.

using namespace System.Management.Automation.Language
using namespace System.Reflection

. (Join-Path $PSScriptRoot 'Ps51Compatibility.ps1')

# The assemblies that Windows PowerShell 5.1 has loaded before a script runs
# a line: the engine and the framework assemblies it is built on. A type in
# any other assembly needs Add-Type first, so it counts as missing here,
# with the assembly named.
$script:Ps51LoadedAssemblies = 'mscorlib', 'System', 'System.Core', 'System.Management.Automation'

# Windows PowerShell 5.1's type accelerators, as its documentation lists them
# (about_Type_Accelerators, 5.1). PowerShell 7 has more ([semver], [uint],
# [ordered] as a type...), which 5.1 does not resolve; [ordered] before a
# hashtable literal is the language's own in both.
$script:Ps51Accelerators = @{
    adsi = 'System.DirectoryServices.DirectoryEntry'; adsisearcher = 'System.DirectoryServices.DirectorySearcher'
    Alias = 'System.Management.Automation.AliasAttribute'; AllowEmptyCollection = 'System.Management.Automation.AllowEmptyCollectionAttribute'
    AllowEmptyString = 'System.Management.Automation.AllowEmptyStringAttribute'; AllowNull = 'System.Management.Automation.AllowNullAttribute'
    ArgumentCompleter = 'System.Management.Automation.ArgumentCompleterAttribute'; array = 'System.Array'
    bigint = 'System.Numerics.BigInteger'; bool = 'System.Boolean'; byte = 'System.Byte'; char = 'System.Char'
    cimclass = 'Microsoft.Management.Infrastructure.CimClass'; cimconverter = 'Microsoft.Management.Infrastructure.CimConverter'
    ciminstance = 'Microsoft.Management.Infrastructure.CimInstance'; CimSession = 'Microsoft.Management.Infrastructure.CimSession'
    cimtype = 'Microsoft.Management.Infrastructure.CimType'; CmdletBinding = 'System.Management.Automation.CmdletBindingAttribute'
    cultureinfo = 'System.Globalization.CultureInfo'; datetime = 'System.DateTime'; decimal = 'System.Decimal'; double = 'System.Double'
    DscLocalConfigurationManager = 'System.Management.Automation.DscLocalConfigurationManagerAttribute'
    DscProperty = 'System.Management.Automation.DscPropertyAttribute'; DscResource = 'System.Management.Automation.DscResourceAttribute'
    float = 'System.Single'; guid = 'System.Guid'; hashtable = 'System.Collections.Hashtable'
    initialsessionstate = 'System.Management.Automation.Runspaces.InitialSessionState'
    int = 'System.Int32'; int16 = 'System.Int16'; int32 = 'System.Int32'; int64 = 'System.Int64'
    ipaddress = 'System.Net.IPAddress'; IPEndpoint = 'System.Net.IPEndPoint'; long = 'System.Int64'; mailaddress = 'System.Net.Mail.MailAddress'
    NullString = 'System.Management.Automation.Language.NullString'; ObjectSecurity = 'System.Security.AccessControl.ObjectSecurity'
    OutputType = 'System.Management.Automation.OutputTypeAttribute'; Parameter = 'System.Management.Automation.ParameterAttribute'
    PhysicalAddress = 'System.Net.NetworkInformation.PhysicalAddress'; powershell = 'System.Management.Automation.PowerShell'
    psaliasproperty = 'System.Management.Automation.PSAliasProperty'; pscredential = 'System.Management.Automation.PSCredential'
    pscustomobject = 'System.Management.Automation.PSObject'; PSDefaultValue = 'System.Management.Automation.PSDefaultValueAttribute'
    pslistmodifier = 'System.Management.Automation.PSListModifier'; psmoduleinfo = 'System.Management.Automation.PSModuleInfo'
    psnoteproperty = 'System.Management.Automation.PSNoteProperty'; psobject = 'System.Management.Automation.PSObject'
    psprimitivedictionary = 'System.Management.Automation.PSPrimitiveDictionary'; psscriptmethod = 'System.Management.Automation.PSScriptMethod'
    psscriptproperty = 'System.Management.Automation.PSScriptProperty'; PSTypeNameAttribute = 'System.Management.Automation.PSTypeNameAttribute'
    psvariable = 'System.Management.Automation.PSVariable'; psvariableproperty = 'System.Management.Automation.PSVariableProperty'
    ref = 'System.Management.Automation.PSReference'; regex = 'System.Text.RegularExpressions.Regex'
    runspace = 'System.Management.Automation.Runspaces.Runspace'; runspacefactory = 'System.Management.Automation.Runspaces.RunspaceFactory'
    sbyte = 'System.SByte'; scriptblock = 'System.Management.Automation.ScriptBlock'; securestring = 'System.Security.SecureString'
    single = 'System.Single'; string = 'System.String'; SupportsWildcards = 'System.Management.Automation.SupportsWildcardsAttribute'
    switch = 'System.Management.Automation.SwitchParameter'; timespan = 'System.TimeSpan'; type = 'System.Type'
    uint16 = 'System.UInt16'; uint32 = 'System.UInt32'; uint64 = 'System.UInt64'; uri = 'System.Uri'
    ValidateCount = 'System.Management.Automation.ValidateCountAttribute'; ValidateDrive = 'System.Management.Automation.ValidateDriveAttribute'
    ValidateLength = 'System.Management.Automation.ValidateLengthAttribute'; ValidateNotNull = 'System.Management.Automation.ValidateNotNullAttribute'
    ValidateNotNullOrEmpty = 'System.Management.Automation.ValidateNotNullOrEmptyAttribute'; ValidatePattern = 'System.Management.Automation.ValidatePatternAttribute'
    ValidateRange = 'System.Management.Automation.ValidateRangeAttribute'; ValidateScript = 'System.Management.Automation.ValidateScriptAttribute'
    ValidateSet = 'System.Management.Automation.ValidateSetAttribute'; ValidateTrustedData = 'System.Management.Automation.ValidateTrustedDataAttribute'
    ValidateUserDrive = 'System.Management.Automation.ValidateUserDriveAttribute'; version = 'System.Version'; void = 'System.Void'
    WildcardPattern = 'System.Management.Automation.WildcardPattern'; wmi = 'System.Management.ManagementObject'
    wmiclass = 'System.Management.ManagementClass'; wmisearcher = 'System.Management.ManagementObjectSearcher'
    X500DistinguishedName = 'System.Security.Cryptography.X509Certificates.X500DistinguishedName'
    X509Certificate = 'System.Security.Cryptography.X509Certificates.X509Certificate'; xml = 'System.Xml.XmlDocument'
}

# Members that PowerShell gives every object, in 5.1 as in 7.
$script:Ps51IntrinsicProperties = 'Count', 'Length', 'PSObject', 'PSBase', 'PSAdapted', 'PSExtended', 'PSTypeNames'
$script:Ps51IntrinsicMethods = 'ForEach', 'Where'

# Automatic variables whose type the engine fixes.
$script:Ps51AutomaticVariableTypes = @{
    'ExecutionContext' = 'System.Management.Automation.EngineIntrinsics'
    'MyInvocation'     = 'System.Management.Automation.InvocationInfo'
    'PSCmdlet'         = 'System.Management.Automation.PSCmdlet'
    'Host'             = 'System.Management.Automation.Host.PSHost'
    'PSScriptRoot'     = 'System.String'
    'PSCommandPath'    = 'System.String'
    'PSHOME'           = 'System.String'
    'true'             = 'System.Boolean'
    'false'            = 'System.Boolean'
}

# Receivers whose property reads PowerShell answers from something other
# than the .NET type: keys, notes, XML nodes, columns.
$script:Ps51AdaptedTypes = 'System.Collections.IDictionary', 'System.Management.Automation.PSObject',
'System.Xml.XmlNode', 'System.Data.DataRow'

# The two places types are looked up: .NET Framework 4.6.2 with PowerShell
# Standard 5.1, read as metadata, and the running PowerShell 7.
function New-Ps51DotNetSurface {
    param(
        [Parameter(Mandatory)] [string] $FrameworkDirectory,
        [Parameter(Mandatory)] [string] $PowerShellStandard,
        [Parameter(Mandatory)] [string] $MetadataLoadContext
    )
    Add-Type -LiteralPath $MetadataLoadContext
    $framework = @(Get-ChildItem -LiteralPath $FrameworkDirectory -Filter '*.dll' -File | ForEach-Object FullName)
    if ($framework.Count -eq 0) { throw "no reference assembly in $FrameworkDirectory" }
    $facades = @(Get-ChildItem -LiteralPath (Join-Path $FrameworkDirectory 'Facades') -Filter '*.dll' -File -ErrorAction Ignore | ForEach-Object FullName)
    $resolver = [System.Reflection.PathAssemblyResolver]::new([string[]] ($framework + $facades + $PowerShellStandard))
    $context = [System.Reflection.MetadataLoadContext]::new($resolver, 'mscorlib')

    # Full name to type, without regard to case: the context looks names up
    # only with it. Loaded assemblies first, so that they win.
    $loaded = [System.Collections.Generic.Dictionary[string, type]]::new([StringComparer]::OrdinalIgnoreCase)
    $elsewhere = [System.Collections.Generic.Dictionary[string, type]]::new([StringComparer]::OrdinalIgnoreCase)
    foreach ($name in $script:Ps51LoadedAssemblies) {
        foreach ($type in $context.LoadFromAssemblyName($name).GetExportedTypes()) { $loaded[$type.FullName] = $type }
    }
    foreach ($path in $framework) {
        try { $types = $context.LoadFromAssemblyPath($path).GetExportedTypes() }
        catch { continue } # a reference assembly of native code only
        foreach ($type in $types) { if (-not $loaded.ContainsKey($type.FullName)) { $elsewhere[$type.FullName] = $type } }
    }
    $core = [System.Collections.Generic.Dictionary[string, type]]::new([StringComparer]::OrdinalIgnoreCase)
    [pscustomobject]@{ Context = $context; Loaded = $loaded; Elsewhere = $elsewhere; Core = $core }
}

# The type of a full name (generic definitions as Name`N, nested types with
# +) in one host: 'Desktop' (5.1, from the reference assemblies) or 'Core'
# (the running PowerShell 7). $null when that host has none.
function Find-Ps51Type($Surface, [string] $Edition, [string] $FullName) {
    $type = $null
    if ($FullName.EndsWith('[]')) {
        $type = Find-Ps51Type $Surface $Edition $FullName.Substring(0, $FullName.Length - 2)
        if ($null -ne $type) { $type = $type.MakeArrayType() }
        return $type
    }
    if ($Edition -eq 'Core') {
        if ($Surface.Core.TryGetValue($FullName, [ref] $type)) { return $type }
        foreach ($assembly in [AppDomain]::CurrentDomain.GetAssemblies()) {
            $found = $assembly.GetType($FullName, $false, $true)
            if ($null -ne $found -and ($found.IsPublic -or $found.IsNestedPublic)) { $type = $found; break }
        }
        # As a script in PowerShell 7 resolves it: from the assemblies it
        # loads on demand too.
        if ($null -eq $type) { $type = $FullName -as [type] }
        $Surface.Core[$FullName] = $type
        return $type
    }
    if ($Surface.Loaded.TryGetValue($FullName, [ref] $type)) { return $type }
    $null
}

# The same type in another host, by name (a type of PowerShell 7's, say an
# accelerator's, in .NET Framework).
function Convert-Ps51Type($Surface, [string] $Edition, [type] $Type) {
    if ($null -eq $Type) { return $null }
    if ($Type.IsArray) {
        $element = Convert-Ps51Type $Surface $Edition $Type.GetElementType()
        if ($null -eq $element) { return $null }
        return $(if ($Type.GetArrayRank() -eq 1) { $element.MakeArrayType() } else { $element.MakeArrayType($Type.GetArrayRank()) })
    }
    if ($Type.IsGenericType -and -not $Type.IsGenericTypeDefinition) {
        $definition = Convert-Ps51Type $Surface $Edition $Type.GetGenericTypeDefinition()
        $arguments = @(foreach ($argument in $Type.GetGenericArguments()) { Convert-Ps51Type $Surface $Edition $argument })
        if ($null -eq $definition -or $arguments.Count -ne $Type.GetGenericArguments().Count -or $arguments -contains $null) { return $null }
        return $definition.MakeGenericType([type[]] $arguments)
    }
    Find-Ps51Type $Surface $Edition $Type.FullName
}

# A type as a person writes it: System.String[], List[System.Int32].
function Format-Ps51Type([type] $Type) {
    if ($Type.IsArray) { return '{0}[{1}]' -f (Format-Ps51Type $Type.GetElementType()), (',' * ($Type.GetArrayRank() - 1)) }
    if ($Type.IsGenericType) {
        $arguments = foreach ($argument in $Type.GetGenericArguments()) { Format-Ps51Type $argument }
        return '{0}[{1}]' -f ($Type.GetGenericTypeDefinition().FullName -replace '`\d+$'), ($arguments -join ',')
    }
    $Type.FullName
}

# The type a type name stands for in one host, as PowerShell resolves it:
# an accelerator, the name itself, with "System." before it, or under a
# "using namespace". @{ Type; Missing (the name that host lacks); Where (an
# assembly outside those loaded that has it) }.
function Resolve-Ps51TypeName($Surface, [string] $Edition, [ITypeName] $TypeName, [string[]] $Namespaces) {
    if ($TypeName -is [ArrayTypeName]) {
        $element = Resolve-Ps51TypeName $Surface $Edition $TypeName.ElementType $Namespaces
        if ($null -eq $element.Type) { return $element }
        $type = if ($TypeName.Rank -eq 1) { $element.Type.MakeArrayType() } else { $element.Type.MakeArrayType($TypeName.Rank) }
        return @{ Type = $type }
    }
    if ($TypeName -is [GenericTypeName]) {
        $count = $TypeName.GenericArguments.Count
        $definition = Resolve-Ps51SimpleTypeName $Surface $Edition "$($TypeName.TypeName.Name)``$count" $Namespaces
        if ($null -eq $definition.Type) { return @{ Missing = $TypeName.TypeName.Name; Where = $definition.Where } }
        $arguments = foreach ($argument in $TypeName.GenericArguments) {
            $resolved = Resolve-Ps51TypeName $Surface $Edition $argument $Namespaces
            if ($null -eq $resolved.Type) { return $resolved }
            $resolved.Type
        }
        return @{ Type = $definition.Type.MakeGenericType([type[]] @($arguments)) }
    }
    if ($Edition -eq 'Core') {
        $accelerators = [psobject].Assembly.GetType('System.Management.Automation.TypeAccelerators')::Get
        $accelerated = $null
        if ($accelerators.TryGetValue($TypeName.Name, [ref] $accelerated)) { return @{ Type = $accelerated } }
    }
    elseif ($script:Ps51Accelerators.ContainsKey($TypeName.Name)) {
        # Loaded by 5.1 with the accelerator, whatever assembly it is in.
        $fullName = $script:Ps51Accelerators[$TypeName.Name]
        $type = Find-Ps51Type $Surface $Edition $fullName
        if ($null -eq $type -and -not $Surface.Elsewhere.TryGetValue($fullName, [ref] $type)) {
            return @{ Missing = $fullName; Accelerator = $TypeName.Name }
        }
        return @{ Type = $type }
    }
    Resolve-Ps51SimpleTypeName $Surface $Edition $TypeName.Name $Namespaces
}

function Resolve-Ps51SimpleTypeName($Surface, [string] $Edition, [string] $Name, [string[]] $Namespaces) {
    $candidates = @($Name; "System.$Name"; foreach ($namespace in $Namespaces) { "$namespace.$Name" })
    foreach ($candidate in $candidates) {
        $type = Find-Ps51Type $Surface $Edition $candidate
        if ($null -ne $type) { return @{ Type = $type } }
    }
    $where = $null
    if ($Edition -ne 'Core') {
        foreach ($candidate in $candidates) {
            $type = $null
            if ($Surface.Elsewhere.TryGetValue($candidate, [ref] $type)) { $where = $type.Assembly.GetName().Name; break }
        }
    }
    @{ Missing = $Name -replace '`\d+$'; Where = $where }
}

# Whether a type is, or derives from or implements, one of the named types.
function Test-Ps51TypeIs([type] $Type, [string[]] $Names) {
    for ($t = $Type; $null -ne $t; $t = $t.BaseType) {
        $name = if ($t.IsGenericType) { $t.GetGenericTypeDefinition().FullName } else { $t.FullName }
        if ($name -in $Names) { return $true }
    }
    foreach ($interface in $Type.GetInterfaces()) {
        $name = if ($interface.IsGenericType) { $interface.GetGenericTypeDefinition().FullName } else { $interface.FullName }
        if ($name -in $Names) { return $true }
    }
    $false
}

# Whether parameters take n arguments: every one without a default, at most
# all of them, or any number more for a params array.
function Test-Ps51Arity([ParameterInfo[]] $Parameters, [int] $Count) {
    $parameters = @($Parameters)
    $isParams = $parameters.Count -gt 0 -and
        @($parameters[-1].CustomAttributes | Where-Object { $_.AttributeType.FullName -eq 'System.ParamArrayAttribute' }).Count -gt 0
    $fixed = if ($isParams) { $parameters.Count - 1 } else { $parameters.Count }
    $required = @($parameters | Select-Object -First $fixed | Where-Object { -not ($_.IsOptional -and $_.HasDefaultValue) }).Count
    if ($Count -lt $required) { return $false }
    $isParams -or $Count -le $parameters.Count
}

# Public members of a type by name, as PowerShell's binder sees them:
# inherited ones, and for an interface those of the interfaces it extends
# and of System.Object.
function Get-Ps51Member($Surface, [string] $Edition, [type] $Type, [string] $Name, [bool] $Static, [string] $Kind) {
    $flags = [BindingFlags]::Public -bor $(if ($Static) { [BindingFlags]::Static -bor [BindingFlags]::FlattenHierarchy } else { [BindingFlags]::Instance })
    $types = @($Type)
    if ($Type.IsInterface -and -not $Static) {
        $types += @($Type.GetInterfaces()) + @(Find-Ps51Type $Surface $Edition 'System.Object')
    }
    foreach ($t in $types) {
        $members = switch ($Kind) {
            'Method' { $t.GetMethods($flags) }
            'Property' { @($t.GetProperties($flags)) + @($t.GetFields($flags)) }
        }
        foreach ($member in $members) { if ($member.Name -eq $Name) { $member } }
    }
}

# The one type that members give (return, property or field type), when it
# says something: not object, not void, not a generic parameter.
function Get-Ps51MemberResultType([MemberInfo[]] $Members) {
    $types = @(foreach ($member in $Members) {
            switch ($member) {
                { $_ -is [MethodInfo] } { $_.ReturnType }
                { $_ -is [PropertyInfo] } { $_.PropertyType }
                { $_ -is [FieldInfo] } { $_.FieldType }
            }
        })
    $names = @($types | ForEach-Object { $_.FullName } | Sort-Object -Unique)
    if ($types.Count -eq 0 -or $names.Count -ne 1 -or $null -eq $names[0]) { return $null }
    if ($types[0].ContainsGenericParameters -or $names[0] -in 'System.Object', 'System.Void') { return $null }
    $types[0]
}

# Which host a node runs in: 'Core' inside a branch that only PowerShell 7
# takes, or after an early exit that only 5.1 takes; else 'Desktop'. Spans
# are [start, end) offsets of the script's text. A guard is a PSEdition
# test, or a call of a function of the script whose body is only one.
function Get-Ps51CoreSpan([Ast] $Ast) {
    $guards = @{}
    foreach ($function in $Ast.FindAll({ $args[0] -is [FunctionDefinitionAst] }, $true)) {
        $body = $function.Body
        if ($null -eq $body.ParamBlock -and $null -eq $body.BeginBlock -and $null -eq $body.ProcessBlock -and
            $null -ne $body.EndBlock -and $body.EndBlock.Statements.Count -eq 1) {
            $edition = Get-Ps51GuardEdition $body.EndBlock.Statements[0] @{}
            if ($null -ne $edition -and $function.Parameters.Count -eq 0) { $guards[$function.Name] = $edition }
        }
    }
    foreach ($if in $Ast.FindAll({ $args[0] -is [IfStatementAst] }, $true)) {
        $clauses = $if.Clauses
        for ($i = 0; $i -lt $clauses.Count; $i++) {
            $edition = Get-Ps51GuardEdition $clauses[$i].Item1 $guards
            if ($null -eq $edition) { continue }
            $body = $clauses[$i].Item2
            if ($edition -eq 'Core') { , @($body.Extent.StartOffset, $body.Extent.EndOffset) }
            elseif ($clauses.Count -eq 1 -and $null -ne $if.ElseClause) { , @($if.ElseClause.Extent.StartOffset, $if.ElseClause.Extent.EndOffset) }
            # if (not Core) { ...; return }: the rest of the block is Core's.
            $leaves = @($body.Statements | Where-Object {
                    $_ -is [ReturnStatementAst] -or $_ -is [ExitStatementAst] -or $_ -is [ThrowStatementAst] }).Count -gt 0
            if ($edition -eq 'Desktop' -and $clauses.Count -eq 1 -and $null -eq $if.ElseClause -and $leaves -and
                $null -ne $if.Parent -and $if.Parent.PSObject.Properties['Statements']) {
                , @($if.Extent.EndOffset, $if.Parent.Extent.EndOffset)
            }
        }
    }
}

# 'Core' or 'Desktop' for a condition that compares $PSVersionTable.PSEdition
# with one of them (-eq, -ne, either side), the edition that takes the branch.
function Get-Ps51GuardEdition([Ast] $Condition, [hashtable] $Guards) {
    $expression = $Condition
    if ($expression -is [PipelineAst] -and $expression.PipelineElements.Count -eq 1) {
        $element = $expression.PipelineElements[0]
        if ($element -is [CommandAst] -and $element.CommandElements.Count -eq 1) {
            $name = $element.GetCommandName()
            if ($name -and $Guards.ContainsKey($name)) { return $Guards[$name] }
            return $null
        }
        if ($element -is [CommandExpressionAst]) { $expression = $element.Expression }
    }
    if ($expression -is [ParenExpressionAst]) { return Get-Ps51GuardEdition $expression.Pipeline $Guards }
    if ($expression -is [UnaryExpressionAst] -and $expression.TokenKind -in 'Not', 'Exclaim') {
        $edition = Get-Ps51GuardEdition $expression.Child $Guards
        if ($null -eq $edition) { return $null }
        return $(if ($edition -eq 'Core') { 'Desktop' } else { 'Core' })
    }
    if ($expression -isnot [BinaryExpressionAst]) { return $null }
    $equal = switch ($expression.Operator) {
        { $_ -in 'Ieq', 'Ceq', 'Equals' } { $true }
        { $_ -in 'Ine', 'Cne' } { $false }
        default { return $null }
    }
    $sides = $expression.Left, $expression.Right
    $edition = @($sides | Where-Object { $_ -is [StringConstantExpressionAst] -and $_.Value -in 'Core', 'Desktop' } | ForEach-Object Value)
    $member = @($sides | Where-Object {
            $_ -is [MemberExpressionAst] -and $_.Expression -is [VariableExpressionAst] -and
            $_.Expression.VariablePath.UserPath -eq 'PSVersionTable' -and $_.Member -is [StringConstantExpressionAst] -and $_.Member.Value -eq 'PSEdition'
        })
    if ($edition.Count -ne 1 -or $member.Count -ne 1) { return $null }
    if (($edition[0] -eq 'Core') -eq $equal) { 'Core' } else { 'Desktop' }
}

function Get-Ps51Edition($Context, [Ast] $Node) {
    foreach ($span in $Context.CoreSpans) {
        if ($Node.Extent.StartOffset -ge $span[0] -and $Node.Extent.StartOffset -lt $span[1]) { return 'Core' }
    }
    'Desktop'
}

# --- Variables: what each scope assigns to them

# The scope a variable is read or written in: the script block that holds
# it, or the script's own for $script: and $global:.
function Get-Ps51VariableScope($Context, [VariableExpressionAst] $Variable) {
    if ($Variable.VariablePath.IsScript -or $Variable.VariablePath.IsGlobal) { return $Context.Root }
    for ($node = $Variable.Parent; $null -ne $node; $node = $node.Parent) {
        if ($node -is [ScriptBlockAst]) { return $node }
    }
    $Context.Root
}

function Get-Ps51VariableKey([Ast] $Scope, [string] $Name) {
    '{0}-{1}|{2}' -f $Scope.Extent.StartOffset, $Scope.Extent.EndOffset, $Name.ToLowerInvariant()
}

function Get-Ps51VariableName([VariableExpressionAst] $Variable) {
    $Variable.VariablePath.UserPath -replace '^(global|local|private|script|variable):'
}

# Every write to a variable, by scope and name: @{ Constraint (a type name
# ast); Value (the assigned expression, or $null when its type cannot be
# told: [ref], +=, a list on the left); Each (what a foreach goes through) }.
function Get-Ps51VariableWrite($Context) {
    $writes = @{}
    $add = {
        param($Variable, $Constraint, $Value, $Each)
        $key = Get-Ps51VariableKey (Get-Ps51VariableScope $Context $Variable) (Get-Ps51VariableName $Variable)
        if (-not $writes.ContainsKey($key)) { $writes[$key] = [System.Collections.Generic.List[object]]::new() }
        $writes[$key].Add(@{ Constraint = $Constraint; Value = $Value; Each = $Each })
    }
    foreach ($node in $Context.Ast.FindAll({ $true }, $true)) {
        if ($node -is [AssignmentStatementAst]) {
            $left = $node.Left
            $constraint = $null
            while ($left -is [ConvertExpressionAst]) { $constraint = $left.Type.TypeName; $left = $left.Child }
            $plain = $node.Operator -eq [TokenKind]::Equals
            if ($left -is [VariableExpressionAst]) {
                & $add $left $constraint $(if ($plain) { Get-Ps51StatementValue $node.Right })
            }
            elseif ($left -is [ArrayLiteralAst]) {
                foreach ($element in $left.Elements) { if ($element -is [VariableExpressionAst]) { & $add $element $null $null } }
            }
        }
        elseif ($node -is [ParameterAst]) {
            $constraint = @($node.Attributes | Where-Object { $_ -is [TypeConstraintAst] } | Select-Object -First 1)
            # A parameter's scope is its function's body, also when it is
            # written in the function's parentheses.
            $variable = $node.Name
            $scope = $node.Parent
            while ($null -ne $scope -and $scope -isnot [ScriptBlockAst] -and $scope -isnot [FunctionDefinitionAst]) { $scope = $scope.Parent }
            if ($scope -is [FunctionDefinitionAst]) { $scope = $scope.Body }
            $key = Get-Ps51VariableKey $scope (Get-Ps51VariableName $variable)
            if (-not $writes.ContainsKey($key)) { $writes[$key] = [System.Collections.Generic.List[object]]::new() }
            $writes[$key].Add(@{ Constraint = $(if ($constraint.Count) { $constraint[0].TypeName }); Value = $null })
        }
        elseif ($node -is [ForEachStatementAst]) { & $add $node.Variable $null $null $node.Condition }
        elseif ($node -is [ConvertExpressionAst] -and $node.Type.TypeName.Name -eq 'ref' -and $node.Child -is [VariableExpressionAst]) {
            & $add $node.Child $null $null
        }
    }
    $writes
}

# The expression a statement leaves as its value, when it is one
# expression or one New-Object; $null otherwise.
function Get-Ps51StatementValue($Statement) {
    if ($Statement -is [AssignmentStatementAst]) { return Get-Ps51StatementValue $Statement.Right }
    if ($Statement -is [CommandExpressionAst] -and $Statement.Redirections.Count -eq 0) { return $Statement.Expression }
    if ($Statement -is [PipelineAst] -and $Statement.PipelineElements.Count -eq 1) {
        $element = $Statement.PipelineElements[0]
        if ($element -is [CommandExpressionAst] -and $element.Redirections.Count -eq 0) { return $element.Expression }
        if ($element -is [CommandAst] -and (Resolve-Ps51CommandName $element) -eq 'New-Object') { return $element }
    }
    $null
}

# The type of a variable at a read: the constraint where one was written,
# else the one type that every assignment in its scope gives ($null
# assignments aside), looked for in the scopes around the read up to the
# script's (a lexical reading of PowerShell's dynamic scopes).
function Get-Ps51VariableType($Context, [string] $Edition, [VariableExpressionAst] $Variable) {
    $name = Get-Ps51VariableName $Variable
    if ($Variable.VariablePath.DriveName -eq 'env') { return Find-Ps51Type $Context.Surface $Edition 'System.String' }
    if ($Variable.VariablePath.DriveName -and $Variable.VariablePath.DriveName -notin 'global', 'local', 'private', 'script', 'variable') { return $null }
    $scope = Get-Ps51VariableScope $Context $Variable
    while ($null -ne $scope) {
        $key = Get-Ps51VariableKey $scope $name
        if ($Context.Writes.ContainsKey($key)) { break }
        do { $scope = $scope.Parent } while ($null -ne $scope -and $scope -isnot [ScriptBlockAst])
    }
    if ($null -eq $scope) {
        $automatic = $script:Ps51AutomaticVariableTypes[$name]
        if ($automatic) { return Find-Ps51Type $Context.Surface $Edition $automatic }
        return $null
    }
    if (-not $Context.Visiting.Add($key)) { return $null }
    try {
        $writes = $Context.Writes[$key]
        $constrained = @($writes | Where-Object { $null -ne $_.Constraint })
        if ($constrained.Count) { return (Resolve-Ps51TypeName $Context.Surface $Edition $constrained[0].Constraint $Context.Namespaces).Type }
        $types = @(foreach ($write in $writes) {
                if ($null -ne $write.Each) {
                    # Each element of an array of one type; a string is
                    # gone through as itself.
                    $each = Get-Ps51PipelineType $Context $Edition $write.Each
                    if ($null -eq $each) { return $null }
                    if ($each.IsArray) { $each = $each.GetElementType() }
                    elseif ($each.FullName -ne 'System.String') { return $null }
                    if ($each.FullName -eq 'System.Object') { return $null }
                    $each
                    continue
                }
                if ($null -eq $write.Value) { return $null }
                if ($write.Value -is [VariableExpressionAst] -and $write.Value.VariablePath.UserPath -eq 'null') { continue }
                $type = Get-Ps51ExpressionType $Context $Edition $write.Value
                if ($null -eq $type) { return $null }
                $type
            })
        if ($types.Count -eq 0 -or @($types.FullName | Sort-Object -Unique).Count -ne 1) { return $null }
        $types[0]
    } finally { [void] $Context.Visiting.Remove($key) }
}

# --- Expressions: the type the syntax gives, or $null

# The type of a pipeline that is one expression (a foreach's list).
function Get-Ps51PipelineType($Context, [string] $Edition, [Ast] $Pipeline) {
    $value = Get-Ps51StatementValue $Pipeline
    if ($null -eq $value -or $value -is [CommandAst]) { return $null }
    Get-Ps51ExpressionType $Context $Edition $value
}

function Get-Ps51ExpressionType($Context, [string] $Edition, [Ast] $Expression) {
    $surface = $Context.Surface
    $named = { param($Name) Find-Ps51Type $surface $Edition $Name }
    switch ($Expression) {
        { $_ -is [StringConstantExpressionAst] -or $_ -is [ExpandableStringExpressionAst] } { return & $named 'System.String' }
        { $_ -is [ConstantExpressionAst] } { return & $named $_.StaticType.FullName }
        { $_ -is [ArrayLiteralAst] -or $_ -is [ArrayExpressionAst] } { return & $named 'System.Object[]' }
        { $_ -is [HashtableAst] } { return & $named 'System.Collections.Hashtable' }
        { $_ -is [TypeExpressionAst] } { return & $named 'System.Type' }
        { $_ -is [ConvertExpressionAst] } {
            if ($_.Type.TypeName.Name -in 'void', 'ref') { return $null }
            if (Test-Ps51OrderedLiteral $_.Type) { return & $named 'System.Collections.Specialized.OrderedDictionary' }
            return (Resolve-Ps51TypeName $surface $Edition $_.Type.TypeName $Context.Namespaces).Type
        }
        { $_ -is [ParenExpressionAst] } {
            $value = Get-Ps51StatementValue $_.Pipeline
            if ($null -eq $value) { return $null }
            return Get-Ps51ExpressionType $Context $Edition $value
        }
        { $_ -is [CommandAst] } {
            $written = Get-Ps51NewObjectTypeName $_
            if ([string]::IsNullOrWhiteSpace($written)) { return $null }
            return (Resolve-Ps51WrittenTypeName $Context $Edition $written).Type
        }
        { $_ -is [VariableExpressionAst] } { return Get-Ps51VariableType $Context $Edition $_ }
        { $_ -is [MemberExpressionAst] } {
            $use = Get-Ps51MemberUse $Context $_
            if ($null -eq $use -or $use.Status -ne 'Found') { return $null }
            $type = if ($use.Constructor) { $use.Type } else { Get-Ps51MemberResultType $use.Members }
            if ($use.Edition -ne $Edition) { $type = Convert-Ps51Type $surface $Edition $type }
            return $type
        }
        { $_ -is [IndexExpressionAst] } {
            $target = Get-Ps51ExpressionType $Context $Edition $_.Target
            if ($null -eq $target) { return $null }
            if ($target.IsArray -and $_.Index -isnot [ArrayLiteralAst]) {
                $element = $target.GetElementType()
                if ($element.FullName -eq 'System.Object') { return $null }
                return $element
            }
            if ($target.FullName -eq 'System.String') { return & $named 'System.Char' }
            return $null
        }
        { $_ -is [BinaryExpressionAst] } {
            switch ($_.Operator) {
                { $_ -in 'Isplit', 'Csplit' } { return & $named 'System.String[]' }
                { $_ -in 'Join', 'Ireplace', 'Creplace', 'Format' } { return & $named 'System.String' }
                { $_ -in 'And', 'Or', 'Xor' } { return & $named 'System.Boolean' }
            }
            if ($_.Operator -eq 'As' -and $_.Right -is [TypeExpressionAst]) {
                return (Resolve-Ps51TypeName $surface $Edition $_.Right.TypeName $Context.Namespaces).Type
            }
            return $null
        }
        { $_ -is [UnaryExpressionAst] } {
            switch ($_.TokenKind) {
                { $_ -in 'Not', 'Exclaim' } { return & $named 'System.Boolean' }
                'Join' { return & $named 'System.String' }
                { $_ -in 'Isplit', 'Csplit' } { return & $named 'System.String[]' }
            }
            return $null
        }
    }
    $null
}

# A type name given as text (New-Object's), read as a type literal.
function Resolve-Ps51WrittenTypeName($Context, [string] $Edition, [string] $Written) {
    $tokens = $null
    $errors = $null
    $literal = [Parser]::ParseInput("[$Written]", [ref] $tokens, [ref] $errors).Find({ $args[0] -is [TypeExpressionAst] }, $true)
    if ($errors.Count -ne 0 -or $null -eq $literal) { return @{ Missing = $Written } }
    Resolve-Ps51TypeName $Context.Surface $Edition $literal.TypeName $Context.Namespaces
}

# --- Uses

# How a member access or call reads against the host it runs in; $null when
# there is nothing to judge (a property of a dictionary, a type that is
# itself missing, a property of a receiver of unknown type).
# @{ Node; Key; Status; Why; Members; Constructor; Type }
function Get-Ps51MemberUse($Context, [MemberExpressionAst] $Node) {
    $cacheKey = '{0}-{1}' -f $Node.Extent.StartOffset, $Node.Extent.EndOffset
    if ($Context.Uses.ContainsKey($cacheKey)) { return $Context.Uses[$cacheKey] }
    $Context.Uses[$cacheKey] = $null # no cycle through this node
    $use = Measure-Ps51MemberUse $Context $Node
    $Context.Uses[$cacheKey] = $use
    $use
}

function Measure-Ps51MemberUse($Context, [MemberExpressionAst] $Node) {
    $edition = Get-Ps51Edition $Context $Node
    $surface = $Context.Surface
    $isCall = $Node -is [InvokeMemberExpressionAst]
    $count = if (-not $isCall) { -1 } elseif ($null -eq $Node.Arguments) { 0 } else { $Node.Arguments.Count }
    $arguments = if ($isCall) { "($count)" } else { '' }
    $name = if ($Node.Member -is [StringConstantExpressionAst]) { $Node.Member.Value }
    $use = @{ Node = $Node; Edition = $edition; Members = @(); Constructor = $false; Type = $null }

    if ($Node.Static) {
        if ($Node.Expression -isnot [TypeExpressionAst]) {
            if (-not $isCall -or $edition -eq 'Core') { return $null }
            return $use + @{ Key = "?::$(if ($name) { $name } else { '<computed>' })$arguments"; Status = 'Unjudged'
                Why = 'a static member of a type that the syntax does not give' }
        }
        $type = (Resolve-Ps51TypeName $surface $edition $Node.Expression.TypeName $Context.Namespaces).Type
        if ($null -eq $type) { return $null } # reported as a missing type
        $shown = Format-Ps51Type $type
        if ($null -eq $name) {
            if ($edition -eq 'Core') { return $null }
            return $use + @{ Key = "[$shown]::<computed>$arguments"; Status = 'Unjudged'; Why = 'a member whose name is computed' }
        }
        if ($isCall -and $name -eq 'new') {
            return Measure-Ps51Constructor $use $type $count
        }
        $members = @(Get-Ps51Member $surface $edition $type $name $true $(if ($isCall) { 'Method' } else { 'Property' }))
        if ($isCall) { $members = @($members | Where-Object { Test-Ps51Arity $_.GetParameters() $count }) }
        elseif (Test-Ps51AssignedTo $Node) { $members = @($members | Where-Object { Test-Ps51Writable $_ }) }
        return Complete-Ps51Use $use "[$shown]::$name$arguments" $type $members
    }

    $type = Get-Ps51ExpressionType $Context $edition $Node.Expression
    if ($null -eq $type) {
        if (-not $isCall -or $edition -eq 'Core' -or $name -in $script:Ps51IntrinsicMethods) { return $null }
        # What every object has: System.Object's own methods.
        $object = Find-Ps51Type $surface $edition 'System.Object'
        $members = @(if ($name) { Get-Ps51Member $surface $edition $object $name $false 'Method' | Where-Object { Test-Ps51Arity $_.GetParameters() $count } })
        if ($members.Count) { return Complete-Ps51Use $use "[System.Object].$name$arguments" $object $members }
        $shownName = if ($name) { $name } else { '<computed>' }
        return $use + @{ Key = ".$shownName$arguments"; Status = 'Unjudged'; Why = 'a method of a receiver whose type the syntax does not give' }
    }
    $shown = Format-Ps51Type $type
    if ($null -eq $name) {
        if (-not $isCall -or $edition -eq 'Core') { return $null }
        return $use + @{ Key = "[$shown].<computed>$arguments"; Status = 'Unjudged'; Why = 'a member whose name is computed' }
    }
    if (-not $isCall -and (Test-Ps51TypeIs $type $script:Ps51AdaptedTypes)) { return $null }
    $intrinsic = if ($isCall) { $script:Ps51IntrinsicMethods } else { $script:Ps51IntrinsicProperties }
    $kind = if ($isCall) { 'Method' } else { 'Property' }
    $members = @(Get-Ps51Member $surface $edition $type $name $false $kind)
    if ($isCall) {
        $members = @($members | Where-Object { Test-Ps51Arity $_.GetParameters() $count })
        # $x.Item(1): a parameterized property, called like a method.
        $members += @(Get-Ps51Member $surface $edition $type $name $false 'Property' | Where-Object {
                $_ -is [PropertyInfo] -and $_.GetIndexParameters().Count -gt 0 -and (Test-Ps51Arity $_.GetIndexParameters() $count) })
    }
    elseif (Test-Ps51AssignedTo $Node) { $members = @($members | Where-Object { Test-Ps51Writable $_ }) }
    if ($members.Count -eq 0 -and $type.IsArray) {
        # Member enumeration: a member the array lacks is its elements'.
        $element = $type.GetElementType()
        if ($element.FullName -eq 'System.Object') {
            if (-not $isCall -or $edition -eq 'Core' -or $name -in $intrinsic) { return $null }
            return $use + @{ Key = ".$name$arguments"; Status = 'Unjudged'; Why = 'a method of the elements of an array of objects, whose type the syntax does not give' }
        }
        $members = @(Get-Ps51Member $surface $edition $element $name $false $kind)
        if ($isCall) { $members = @($members | Where-Object { Test-Ps51Arity $_.GetParameters() $count }) }
        if ($members.Count) { return Complete-Ps51Use $use "[$(Format-Ps51Type $element)].$name$arguments" $element $members }
    }
    if ($members.Count -eq 0 -and $name -in $intrinsic) {
        $use.Type = $type
        return $use + @{ Key = "[$shown].$name$arguments"; Status = 'Found'; Why = 'a member PowerShell gives every object' }
    }
    Complete-Ps51Use $use "[$shown].$name$arguments" $type $members
}

# Whether a member access is what an assignment writes to.
function Test-Ps51AssignedTo([MemberExpressionAst] $Node) {
    $Node.Parent -is [AssignmentStatementAst] -and [object]::ReferenceEquals($Node.Parent.Left, $Node)
}

function Test-Ps51Writable([MemberInfo] $Member) {
    ($Member -is [PropertyInfo] -and $Member.CanWrite -and $null -ne $Member.SetMethod -and $Member.SetMethod.IsPublic) -or
    ($Member -is [FieldInfo] -and -not $Member.IsInitOnly -and -not $Member.IsLiteral)
}

function Measure-Ps51Constructor($Use, [type] $Type, [int] $Count) {
    $shown = Format-Ps51Type $Type
    $key = "[$shown]::new($(if ($Count -lt 0) { '?' } else { $Count }))"
    if ($Count -lt 0) { return $Use + @{ Key = $key; Status = 'Unjudged'; Why = 'a constructor whose number of arguments the syntax does not give' } }
    $constructors = @($Type.GetConstructors([BindingFlags]::Public -bor [BindingFlags]::Instance) | Where-Object { Test-Ps51Arity $_.GetParameters() $Count })
    $Use.Constructor = $true
    $Use.Members = @()
    if ($constructors.Count -eq 0 -and $Type.IsValueType -and $Count -eq 0) {
        $Use.Type = $Type
        return $Use + @{ Key = $key; Status = 'Found'; Why = 'the default value of a value type' }
    }
    Complete-Ps51Use $Use $key $Type $constructors
}

function Complete-Ps51Use($Use, [string] $Key, [type] $Type, [object[]] $Members) {
    $Use.Members = @($Members)
    $Use.Type = $Type
    if ($Use.Members.Count -gt 0) { return $Use + @{ Key = $Key; Status = 'Found'; Why = '' } }
    $Use + @{ Key = $Key; Status = 'Missing'; Why = Get-Ps51MissingWhy $Use.Edition $Type.Assembly.GetName().Name 'member' }
}

function Get-Ps51MissingWhy([string] $Edition, [string] $Assembly, [string] $What) {
    if ($Edition -eq 'Core') { return "no such $What in the running PowerShell 7, which this code is left to" }
    if ($Assembly -eq 'System.Management.Automation') {
        return "PowerShell Standard 5.1 has no such $What; it holds only what 5.1 and later share: check that 5.1 has it, then list it"
    }
    "no such $What in .NET Framework 4.6.2, which Windows PowerShell 5.1 runs on from Windows 10 version 1607"
}

# Every .NET use of a script, in the order of its text.
function Get-Ps51DotNetUse {
    param(
        [Parameter(Mandatory)] $Surface,
        [Parameter(Mandatory)] [string] $Path
    )
    $script = Read-Ps51Script $Path
    if ($script.Errors.Count -gt 0) { throw "$($script.Path) does not parse: $($script.Errors[0].Message)" }
    $context = @{
        Surface    = $Surface
        Ast        = $script.Ast
        Root       = $script.Ast
        Namespaces = @($script.Ast.UsingStatements | Where-Object UsingStatementKind -EQ 'Namespace' | ForEach-Object { $_.Name.Value })
        CoreSpans  = @(Get-Ps51CoreSpan $script.Ast)
        Uses       = @{}
        Visiting   = [System.Collections.Generic.HashSet[string]]::new()
    }
    $context.Writes = Get-Ps51VariableWrite $context
    $file = $script.Path

    $nodes = $script.Ast.FindAll({
            param($node)
            $node -is [TypeExpressionAst] -or $node -is [TypeConstraintAst] -or $node -is [MemberExpressionAst] -or
            ($node -is [CommandAst] -and (Resolve-Ps51CommandName $node) -eq 'New-Object')
        }, $true)
    foreach ($node in $nodes) {
        $edition = Get-Ps51Edition $context $node
        $hostName = if ($edition -eq 'Core') { 'PowerShell 7' } else { 'Windows PowerShell 5.1' }
        $line = $node.Extent.StartLineNumber
        $emit = { param($Key, $Status, $Why) [pscustomobject]@{ File = $file; Line = $line; Key = $Key; Status = $Status; Host = $hostName; Why = $Why } }
        if ($node -is [MemberExpressionAst]) {
            $use = Get-Ps51MemberUse $context $node
            if ($null -ne $use) { & $emit $use.Key $use.Status $use.Why }
            continue
        }
        if ($node -is [CommandAst]) {
            $written = Get-Ps51NewObjectTypeName $node
            if ([string]::IsNullOrWhiteSpace($written)) { continue }
            $resolved = Resolve-Ps51WrittenTypeName $context $edition $written
            if ($null -eq $resolved.Type) {
                & $emit "type $($resolved.Missing)" 'Missing' (Get-Ps51MissingTypeWhy $edition $resolved)
                continue
            }
            $count = Get-Ps51NewObjectArgumentCount $context $edition $node
            $use = Measure-Ps51Constructor @{ Edition = $edition } $resolved.Type $count
            if ($use.Status -ne 'Unjudged' -or $edition -ne 'Core') { & $emit $use.Key $use.Status $use.Why }
            continue
        }
        # A type literal or constraint; void is every host's.
        if ($node.TypeName.Name -in 'void') { continue }
        if (Test-Ps51OrderedLiteral $node) { & $emit 'type System.Collections.Specialized.OrderedDictionary' 'Found' ''; continue }
        $resolved = Resolve-Ps51TypeName $Surface $edition $node.TypeName $context.Namespaces
        if ($null -eq $resolved.Type) { & $emit "type $($resolved.Missing)" 'Missing' (Get-Ps51MissingTypeWhy $edition $resolved) }
        else { & $emit "type $(Format-Ps51Type $resolved.Type)" 'Found' '' }
    }
}

# Whether a type constraint is [ordered] before a hashtable literal, the
# only place 5.1 takes it.
function Test-Ps51OrderedLiteral([Ast] $Node) {
    $Node -is [TypeConstraintAst] -and $Node.TypeName.Name -eq 'ordered' -and
    $Node.Parent -is [ConvertExpressionAst] -and $Node.Parent.Child -is [HashtableAst]
}

function Get-Ps51MissingTypeWhy([string] $Edition, $Resolved) {
    if ($Resolved.Where) { return "only in $($Resolved.Where).dll, which Windows PowerShell 5.1 does not load by itself" }
    if ($Edition -ne 'Core' -and $Resolved.Missing -eq 'ordered') { return '5.1 takes [ordered] only before a hashtable literal; it is no type there' }
    if ($Resolved.Accelerator) {
        return "[$($Resolved.Accelerator)] is 5.1's accelerator for a type that neither .NET Framework 4.6.2's nor PowerShell Standard's reference assemblies hold: check it, then list it"
    }
    $assembly = if ($Resolved.Missing -match '^(System\.Management\.Automation|Microsoft\.PowerShell)\.') { 'System.Management.Automation' }
    Get-Ps51MissingWhy $Edition $assembly 'type'
}

# How many arguments New-Object passes to the constructor: none without
# -ArgumentList or a second positional argument, the elements of a list
# written there, one for one value, -1 (not known) for a variable or
# @(...), which may hold any number.
function Get-Ps51NewObjectArgumentCount($Context, [string] $Edition, [CommandAst] $Command) {
    $elements = $Command.CommandElements
    $value = $null
    $positional = 0
    for ($i = 1; $i -lt $elements.Count; $i++) {
        $element = $elements[$i]
        if ($element -is [CommandParameterAst]) {
            $name = $element.ParameterName
            $isSwitch = [bool] ('Strict', 'Verbose', 'Debug' | Where-Object { $_.StartsWith($name, [StringComparison]::OrdinalIgnoreCase) })
            $argument = $element.Argument
            if ($null -eq $argument -and -not $isSwitch -and $i + 1 -lt $elements.Count) { $i++; $argument = $elements[$i] }
            if ($name.Length -gt 0 -and ('ArgumentList'.StartsWith($name, [StringComparison]::OrdinalIgnoreCase) -or $name -eq 'Args')) { $value = $argument }
        }
        else {
            $positional++
            if ($positional -eq 2) { $value = $element }
        }
    }
    if ($null -eq $value) { return 0 }
    while ($value -is [ParenExpressionAst]) {
        $inner = Get-Ps51StatementValue $value.Pipeline
        if ($null -eq $inner) { return -1 }
        $value = $inner
    }
    if ($value -is [ArrayLiteralAst]) { return $value.Elements.Count }
    if ($value -is [VariableExpressionAst]) {
        if ($value.VariablePath.UserPath -in 'true', 'false', 'null') { return 1 }
        $type = Get-Ps51ExpressionType $Context $Edition $value
        if ($null -eq $type -or $type.IsArray) { return -1 }
        if ($type.FullName -ne 'System.String' -and (Test-Ps51TypeIs $type 'System.Collections.IEnumerable')) { return -1 }
        return 1
    }
    if ($value -is [ArrayExpressionAst] -or $value -is [SubExpressionAst]) { return -1 }
    1
}

# What a person must look at: every use not found, and every use not
# judged, with its file and line.
function Format-Ps51DotNetUse {
    param([Parameter(ValueFromPipeline)] [object] $Use)
    process {
        if ($null -ne $Use) { '{0}:{1}: {2}: {3} ({4})' -f $Use.File, $Use.Line, $Use.Key, $Use.Why, $Use.Host }
    }
}

# What is wrong with one entry of a reviewed list: Key, as in a use; On,
# the types a person found it called on (each must have the member, with
# that number of arguments, in 5.1's .NET), the number of arguments of a
# [T]::new(?), or one text "reviewed: why" where no type can say it (a
# member PowerShell Standard lacks).
function Test-Ps51ReviewedUse($Surface, [string] $Key, [string[]] $On) {
    if ($On.Count -eq 1 -and $On[0] -match '^reviewed: \S') { return }
    if ($Key -match '^\[(?<type>.+)\]::new\(\?\)$') {
        # A constructor from New-Object with a variable of arguments: On is
        # how many it holds.
        $typeName = $Matches.type
        if ($On.Count -ne 1 -or $On[0] -notmatch '^\d+$') { return "$Key needs the number of arguments the variable holds" }
        $type = Find-Ps51Type $Surface 'Desktop' $typeName
        if ($null -eq $type) { return "$Key names a type that Windows PowerShell 5.1 does not have loaded" }
        $use = Measure-Ps51Constructor @{ Edition = 'Desktop' } $type ([int] $On[0])
        if ($use.Status -ne 'Found') { return "$Key with $($On[0]) arguments: $($use.Why)" }
        return
    }
    if ($Key -notmatch '^\.(?<name>[A-Za-z_][A-Za-z0-9_]*)(?:\((?<count>\d+)\))?$') {
        return "$Key names no instance member, so no type can vouch for it: give the reason as 'reviewed: ...'"
    }
    $name = $Matches.name
    $count = if ($Matches.count) { [int] $Matches.count } else { -1 }
    if ($On.Count -eq 0) { return "$Key names no type it is called on" }
    foreach ($typeName in $On) {
        # Any assembly of the framework's: an object that the script is
        # handed (a cmdlet's output) brings its own.
        $type = Find-Ps51Type $Surface 'Desktop' $typeName
        if ($null -eq $type -and -not $Surface.Elsewhere.TryGetValue($typeName, [ref] $type)) {
            "$Key is said to be called on $typeName, which neither .NET Framework 4.6.2 nor PowerShell Standard 5.1 has"
            continue
        }
        $kind = if ($count -ge 0) { 'Method' } else { 'Property' }
        $members = @(Get-Ps51Member $Surface 'Desktop' $type $name $false $kind)
        if ($count -ge 0) { $members = @($members | Where-Object { Test-Ps51Arity $_.GetParameters() $count }) }
        if ($members.Count -eq 0) { "$Key is said to be called on $typeName, which has no such member in .NET Framework 4.6.2" }
    }
}
