# The .NET that the shipped scripts call, against what Windows PowerShell
# 5.1 has: .NET Framework 4.6.2 (Windows 10 version 1607) and, for the
# engine's own types, PowerShell Standard 5.1. Ps51DotNet.ps1 reads both
# from their reference assemblies and the scripts from PowerShell 7's
# parse; this file holds the reviewed lists and the cases that show what it
# catches. Its own ctest entry (ps51_dotnet) runs it, with the packages'
# paths in KESTROVAN_NET462_REFERENCE, KESTROVAN_POWERSHELL_STANDARD and
# KESTROVAN_METADATA_LOAD_CONTEXT; it is not a *.Tests.ps1 file, so that the
# Pester suite, which does not need those packages, leaves it alone.
#
# What it covers:
#   - both shipped scripts: every type they name, every static member and
#     constructor with its number of arguments, every member of a receiver
#     whose type the syntax gives, found in 5.1's .NET (or in PowerShell 7's,
#     for code only PowerShell 7 runs); everything else listed below by hand;
#   - each reviewed entry still in use, and, where a type is named for it,
#     that type has the member;
#   - the deliberate faults of fixtures/dotnet/ (a type, a static overload
#     and an instance overload that .NET Framework lacks) caught outside a
#     guard and in the branch only 5.1 takes, and left to PowerShell 7 in a
#     PSEdition 'Core' branch, after an early return, and behind a function
#     that tests PSEdition;
#   - how receivers get their type, how names resolve, and what is left alone.

BeforeAll {
    # The uses that the check cannot judge, per script, each reviewed by a
    # person: the key (as the check prints it) and the type the method is
    # called on there (several where it is called on several), which the
    # test then holds to .NET Framework 4.6.2; for a [T]::new(?), the number
    # of arguments the variable holds; or, where no type can vouch (a member
    # PowerShell Standard lacks, a type of 5.1's own assemblies), 'reviewed: '
    # and why 5.1 has it. When a script starts or stops such a use, review it
    # and bring this list in line.
    $ReviewedUses = @{
        'Test-KestrovanRemoved.ps1'     = [ordered]@{
            # The registry keys of Open-MachineBaseKey and Open-MachineKey.
            '.OpenSubKey(2)'        = 'Microsoft.Win32.RegistryKey'
            '.GetSubKeyNames(0)'    = 'Microsoft.Win32.RegistryKey'
            '.GetValueNames(0)'     = 'Microsoft.Win32.RegistryKey'
            '.GetValue(1)'          = 'Microsoft.Win32.RegistryKey'
            '.GetValueKind(1)'      = 'Microsoft.Win32.RegistryKey'
            '.Close(0)'             = 'Microsoft.Win32.RegistryKey'
            # INF text: the raw text, values, tokens, matches' groups, file texts.
            '.Contains(1)'          = 'System.String'
            '.Replace(2)'           = 'System.String'
            '.Trim(0)'              = 'System.String'
            '.ToLowerInvariant(0)'  = 'System.String'
            # The [Strings] sets, the outcome's records, a found package.
            '.ContainsKey(1)'       = 'System.Collections.Hashtable'
            '.Remove(1)'            = 'System.Collections.Hashtable'
        }
        'Uninstall-KestrovanDriver.ps1' = [ordered]@{
            # The log's stream, from Open-LogStream, and its encoding, from
            # Get-AnsiEncoding.
            '.Write(3)'                    = 'System.IO.FileStream'
            '.Flush(0)'                    = 'System.IO.FileStream'
            '.GetBytes(1)'                 = 'System.Text.Encoding'
            # The programs of Start-ToolProcess, their pipes and reads.
            '.Dispose(0)'                  = 'System.IO.FileStream', 'System.Diagnostics.Process'
            '.WaitForExit(1)'              = 'System.Diagnostics.Process'
            '.Kill(0)'                     = 'System.Diagnostics.Process'
            '.CopyToAsync(1)'              = 'System.IO.Stream'
            '.ReadAsync(3)'                = 'System.IO.Stream'
            '.ReadToEndAsync(0)'           = 'System.IO.StreamReader'
            '.Wait(1)'                     = 'System.Threading.Tasks.Task'
            # The Spooler service and those that depend on it (Get-Service).
            '.Stop(0)'                     = 'System.ServiceProcess.ServiceController'
            '.Start(0)'                    = 'System.ServiceProcess.ServiceController'
            '.WaitForStatus(2)'            = 'System.ServiceProcess.ServiceController'
            '.Refresh(0)'                  = 'System.ServiceProcess.ServiceController'
            # Service names, compared as the service controller does.
            '.ToUpperInvariant(0)'         = 'System.String'
            # Tool runs' results, the check's outcome and verdict.
            '.ContainsKey(1)'              = 'System.Collections.Hashtable'
            '.ToLowerInvariant(0)'         = 'System.String'
            # An installed driver's INF path: one string.
            '[System.IO.FileInfo]::new(?)' = '1'
        }
    }

    . (Join-Path $PSScriptRoot 'Ps51DotNet.ps1')
    foreach ($variable in 'KESTROVAN_NET462_REFERENCE', 'KESTROVAN_POWERSHELL_STANDARD', 'KESTROVAN_METADATA_LOAD_CONTEXT') {
        if (-not [Environment]::GetEnvironmentVariable($variable)) { throw "$variable is not set: run this file through its ctest entry, ps51_dotnet" }
    }
    $Surface = New-Ps51DotNetSurface -FrameworkDirectory $env:KESTROVAN_NET462_REFERENCE `
        -PowerShellStandard $env:KESTROVAN_POWERSHELL_STANDARD -MetadataLoadContext $env:KESTROVAN_METADATA_LOAD_CONTEXT
    $Deploy = [System.IO.Path]::GetFullPath((Join-Path $PSScriptRoot '../../deploy'))
    $Fixtures = Join-Path $PSScriptRoot 'fixtures/dotnet'

    # Writes a snippet to a file of its own, after one line of comment, so
    # that its first line is line 2 of the file.
    function New-Snippet([string[]] $Code) {
        $path = Join-Path $TestDrive 'snippet.ps1'
        Set-Content -LiteralPath $path -Value (@('# snippet') + $Code)
        $path
    }

    # The uses of a snippet, as "Key Status" lines.
    function Get-SnippetUse([string[]] $Code) {
        Get-Ps51DotNetUse $Surface (New-Snippet $Code) | Where-Object Key -NotLike 'type *' | ForEach-Object { "$($_.Key) $($_.Status)" }
    }
}

Describe 'The shipped scripts under Windows PowerShell 5.1''s .NET' {
    It '<Script> calls only what 5.1 has, or what is reviewed' -ForEach @(
        @{ Script = 'Test-KestrovanRemoved.ps1' }
        @{ Script = 'Uninstall-KestrovanDriver.ps1' }
    ) {
        $reviewed = $ReviewedUses[$Script]
        $open = @(Get-Ps51DotNetUse $Surface (Join-Path $Deploy $Script) | Where-Object Status -NE 'Found')
        $new = @($open | Where-Object { -not $reviewed.Contains($_.Key) })
        $vanished = @($reviewed.Keys | Where-Object { $_ -notin $open.Key })
        # One text, so that every line prints, not the first ten.
        $report = (@($new | Format-Ps51DotNetUse) + @($vanished | ForEach-Object { "reviewed, no longer used: $_" })) -join "`n"
        $report | Should -BeNullOrEmpty -Because ('what 5.1 lacks must go, or move behind a PSEdition guard; a use the check cannot judge ' +
                'is reviewed by hand: find what it is called on, then bring $ReviewedUses at the top of ' +
                'tests/detection/Ps51DotNet.Check.ps1 in line with the script')
    }

    It 'the review of <Script> names types that have each member' -ForEach @(
        @{ Script = 'Test-KestrovanRemoved.ps1' }
        @{ Script = 'Uninstall-KestrovanDriver.ps1' }
    ) {
        $reviewed = $ReviewedUses[$Script]
        @(foreach ($key in $reviewed.Keys) { Test-Ps51ReviewedUse $Surface $key @($reviewed[$key]) }) | Should -BeNullOrEmpty
    }
}

Describe 'The .NET check' {
    Context 'deliberate faults' {
        It 'flags <Key> at line <Line> of <Fixture>' -ForEach @(
            foreach ($fixture in 'Unguarded.ps1', 'DesktopBranch.ps1') {
                $first = if ($fixture -eq 'Unguarded.ps1') { 4 } else { 5 }
                @{ Fixture = $fixture; Line = $first; Key = 'type System.Text.CodePagesEncodingProvider'; Why = 'no such type in .NET Framework 4.6.2' }
                @{ Fixture = $fixture; Line = $first + 1; Key = '[System.IO.Path]::GetFullPath(2)'; Why = 'no such member in .NET Framework 4.6.2' }
                @{ Fixture = $fixture; Line = $first + 2; Key = '[System.String].Contains(2)'; Why = 'no such member in .NET Framework 4.6.2' }
            }
        ) {
            $found = @(Get-Ps51DotNetUse $Surface (Join-Path $Fixtures $Fixture) | Where-Object Status -NE 'Found')
            $found.Count | Should -Be 3 -Because "the fixture holds three faults: $($found | Format-Ps51DotNetUse)"
            $fault = @($found | Where-Object Key -EQ $Key)
            $fault.Count | Should -Be 1
            $fault[0].Line | Should -Be $Line
            $fault[0].Status | Should -Be 'Missing'
            $fault[0].Host | Should -Be 'Windows PowerShell 5.1'
            $fault[0].Why | Should -BeLike "$Why*"
        }

        It 'leaves the same calls to PowerShell 7, which has them, in <Fixture>' -ForEach @(
            @{ Fixture = 'CoreBranch.ps1' }
            @{ Fixture = 'EarlyReturn.ps1' }
            @{ Fixture = 'GuardFunction.ps1' }
        ) {
            $uses = @(Get-Ps51DotNetUse $Surface (Join-Path $Fixtures $Fixture))
            $uses | Where-Object Status -NE 'Found' | Format-Ps51DotNetUse | Should -BeNullOrEmpty
            $core = @($uses | Where-Object Host -EQ 'PowerShell 7' | ForEach-Object Key)
            foreach ($key in 'type System.Text.CodePagesEncodingProvider', '[System.IO.Path]::GetFullPath(2)', '[System.String].Contains(2)') {
                $core | Should -Contain $key
            }
        }
    }

    Context 'a use, judged' {
        It 'reads <Code> as <Use>' -ForEach @(
            # Receivers whose type the syntax gives.
            @{ Code = 'function Test-It([string] $Text) { $Text.Trim(''x'', ''y'') }'; Use = '[System.String].Trim(2) Found' }
            @{ Code = '$start = New-Object System.Diagnostics.ProcessStartInfo', '$start.FileNam = ''x'''; Use = '[System.Diagnostics.ProcessStartInfo]::new(0) Found', '[System.Diagnostics.ProcessStartInfo].FileNam Missing' }
            @{ Code = '$builder = [System.Text.StringBuilder]::new(16)', '$builder.Append(''a'').AppendJoin('','', 1, 2)'; Use = '[System.Text.StringBuilder]::new(1) Found', '[System.Text.StringBuilder].AppendJoin(3) Missing', '[System.Text.StringBuilder].Append(1) Found' }
            @{ Code = '[Console]::Error.WriteLineAsync()'; Use = '[System.IO.TextWriter].WriteLineAsync(0) Found', '[System.Console]::Error Found' }
            @{ Code = '''a,b''.Split('','', 2, ''None'')'; Use = '[System.String].Split(3) Found' }
            @{ Code = '($v -as [version]).ToString(2)'; Use = '[System.Version].ToString(1) Found' }
            @{ Code = '$list = [System.Collections.Generic.List[string]]::new(4)', '$list.Add(''a'')'; Use = '[System.Collections.Generic.List[System.String]]::new(1) Found', '[System.Collections.Generic.List[System.String]].Add(1) Found' }
            @{ Code = '[Console]::OutputEncoding = [Text.Encoding]::UTF8', '[Console]::IsOutputRedirected = $true'; Use = '[System.Console]::OutputEncoding Found', '[System.Text.Encoding]::UTF8 Found', '[System.Console]::IsOutputRedirected Missing' }
            @{ Code = '(''a'' -split '','')[0].Trim()'; Use = '[System.String].Trim(0) Found' }
            @{ Code = '$ExecutionContext.SessionState.Path.GetUnresolvedProviderPathFromPSPath(''x'')'; Use = '[System.Management.Automation.PathIntrinsics].GetUnresolvedProviderPathFromPSPath(1) Found', '[System.Management.Automation.SessionState].Path Found', '[System.Management.Automation.EngineIntrinsics].SessionState Found' }
            # What every object has, whatever its type.
            @{ Code = 'function Test-It($Key) { $Key.ToString() }'; Use = '[System.Object].ToString(0) Found' }
            # Static members: overloads by number of arguments, optional
            # parameters and params arrays, properties and enum values.
            @{ Code = '[string]::Join('','', ''a'', ''b'', ''c'')'; Use = '[System.String]::Join(4) Found' }
            @{ Code = '[Math]::Clamp(5, 0, 3)'; Use = '[System.Math]::Clamp(3) Missing' }
            @{ Code = '[IO.File]::ReadAllText(''x'', [Text.Encoding]::UTF8, 1)'; Use = '[System.IO.File]::ReadAllText(3) Missing', '[System.Text.Encoding]::UTF8 Found' }
            @{ Code = '[Environment]::ProcessPath'; Use = '[System.Environment]::ProcessPath Missing' }
            @{ Code = '[Microsoft.Win32.RegistryView]::Registry64'; Use = '[Microsoft.Win32.RegistryView]::Registry64 Found' }
            @{ Code = 'New-Object System.Text.UTF8Encoding $false, $true, $true'; Use = '[System.Text.UTF8Encoding]::new(3) Missing' }
            @{ Code = 'New-Object -TypeName System.Text.UTF8Encoding -ArgumentList $false, $true'; Use = '[System.Text.UTF8Encoding]::new(2) Found' }
            # What PowerShell gives every object, and member enumeration.
            @{ Code = '[string[]] $names = ''a''', '$names.Count', '$names.ToUpperInvariant()'; Use = '[System.String[]].Count Found', '[System.String].ToUpperInvariant(0) Found' }
            @{ Code = 'foreach ($line in [IO.File]::ReadAllLines(''x'')) { $line.Trim() }'; Use = '[System.IO.File]::ReadAllLines(1) Found', '[System.String].Trim(0) Found' }
            @{ Code = 'function Test-It([string[]] $Names) { foreach ($name in $Names) { $name.EndsWith('''') } }'; Use = '[System.String].EndsWith(1) Found' }
        ) {
            Get-SnippetUse $Code | Should -Be $Use
        }

        It 'leaves <Code> to a person: <Use>' -ForEach @(
            @{ Code = 'function Test-It($Key) { $Key.GetValue(''x'') }'; Use = '.GetValue(1) Unjudged' }
            @{ Code = 'function Test-It($Key) { $Key.ToString(''x'') }'; Use = '.ToString(1) Unjudged' }
            @{ Code = '$x = [string] ''a''', '$x = Get-Item .', '$x.Refresh()'; Use = '.Refresh(0) Unjudged' }
            @{ Code = 'foreach ($line in Get-Content x) { $line.Trim() }'; Use = '.Trim(0) Unjudged' }
            @{ Code = 'foreach ($line in @(''a'')) { $line.Trim() }'; Use = '.Trim(0) Unjudged' }
            @{ Code = '@(1, 2).Foo()'; Use = '.Foo(0) Unjudged' }
            @{ Code = '$type = [string]', '$type::Empty.Trim()'; Use = '.Trim(0) Unjudged' }
            @{ Code = '[string] $s = ''a''', '$s.$name()'; Use = '[System.String].<computed>(0) Unjudged' }
        ) {
            Get-SnippetUse $Code | Should -Be $Use
        }

        It 'leaves alone <Code>, which has no .NET member to judge' -ForEach @(
            @{ Code = '$h = @{ A = 1 }', '$h.A' }
            @{ Code = 'function Test-It([hashtable] $Info) { $Info.Problem }' }
            @{ Code = '$o = [pscustomobject]@{ A = 1 }', '$o.A' }
            @{ Code = '$PSVersionTable.PSEdition' }
            @{ Code = 'function Test-It($Item) { $Item.Name }' }
            @{ Code = 'function Test-It($Item) { $Item.Where({ $_ }).ForEach({ $_ }) }' }
        ) {
            Get-SnippetUse $Code | Should -BeNullOrEmpty
        }
    }

    Context 'a type, resolved as PowerShell resolves it' {
        It 'reads <Code> as <Type>' -ForEach @(
            @{ Code = '[IO.File]'; Type = 'type System.IO.File Found' }
            @{ Code = 'using namespace System.Text', '[StringBuilder]'; Type = 'type System.Text.StringBuilder Found' }
            @{ Code = '[ordered]@{}'; Type = 'type System.Collections.Specialized.OrderedDictionary Found' }
            @{ Code = '[System.Collections.Generic.List[int]]'; Type = 'type System.Collections.Generic.List[System.Int32] Found' }
            @{ Code = '[System.Collections.Generic.List[semver]]'; Type = 'type semver Missing' }
            @{ Code = '[StringBuilder]'; Type = 'type StringBuilder Missing' }
            @{ Code = '$v -is [ordered]'; Type = 'type ordered Missing' }
            @{ Code = '[uint] 5'; Type = 'type uint Missing' }
            @{ Code = '[adsi] ''LDAP://x'''; Type = 'type System.DirectoryServices.DirectoryEntry Found' }
            @{ Code = 'New-Object System.Windows.Forms.Form'; Type = 'type System.Windows.Forms.Form Missing' }
        ) {
            Get-Ps51DotNetUse $Surface (New-Snippet $Code) | Where-Object Key -Like 'type *' | ForEach-Object { "$($_.Key) $($_.Status)" } |
                Should -Be $Type
        }
    }

    Context 'what a finding says' {
        It 'says why <Code> is missing: <Why>' -ForEach @(
            @{ Code = '[System.Management.Automation.SemanticVersion] ''1.0'''; Why = 'PowerShell Standard 5.1 has no such type; it holds only what 5.1 and later share*' }
            @{ Code = '$v -is [ordered]'; Why = '5.1 takes `[ordered`] only before a hashtable literal*' }
            @{ Code = '[System.Windows.Forms.Form]'; Why = 'only in System.Windows.Forms.dll, which Windows PowerShell 5.1 does not load by itself' }
            @{ Code = '[System.Buffers.ArrayPool[byte]]'; Why = 'no such type in .NET Framework 4.6.2*' }
            @{ Code = '[ciminstance] $instance = $null'; Why = '`[ciminstance`] is 5.1''s accelerator for a type that neither*' }
            @{ Code = '$ExecutionContext.InvokeCommand.ExpandStrin(''x'')'; Why = 'PowerShell Standard 5.1 has no such member; it holds only what 5.1 and later share*' }
        ) {
            $missing = @(Get-Ps51DotNetUse $Surface (New-Snippet $Code) | Where-Object Status -EQ 'Missing')
            $missing.Count | Should -Be 1
            $missing[0].Why | Should -BeLike $Why
        }
    }

    Context 'a reviewed entry' {
        It 'is wrong for <Key> on <On>: <Problem>' -ForEach @(
            @{ Key = '.OpenSubKey(2)'; On = 'Microsoft.Win32.RegistryKey'; Problem = '' }
            @{ Key = '.Contains(2)'; On = 'System.String'; Problem = '.Contains(2) is said to be called on System.String, which has no such member in .NET Framework 4.6.2' }
            @{ Key = '.Trim(0)'; On = 'System.Strin'; Problem = '.Trim(0) is said to be called on System.Strin, which neither .NET Framework 4.6.2 nor PowerShell Standard 5.1 has' }
            @{ Key = '.WaitForStatus(2)'; On = 'System.ServiceProcess.ServiceController'; Problem = '' }
            @{ Key = '.Start(0)'; On = 'System.ServiceProcess.ServiceController', 'System.Diagnostics.Process'; Problem = '' }
            @{ Key = '[System.Management.Automation.PSCmdlet].Foo(0)'; On = 'System.String'; Problem = '*give the reason as ''reviewed: ...''' }
            @{ Key = '[System.Management.Automation.PSCmdlet].Foo(0)'; On = 'reviewed: 5.1 has it'; Problem = '' }
            @{ Key = '[System.IO.FileInfo]::new(?)'; On = '1'; Problem = '' }
            @{ Key = '[System.IO.FileInfo]::new(?)'; On = '2'; Problem = '[[]System.IO.FileInfo]::new(?) with 2 arguments: no such member in .NET Framework 4.6.2*' }
            @{ Key = '[System.IO.FileInfo]::new(?)'; On = 'System.String'; Problem = '*needs the number of arguments the variable holds' }
        ) {
            "$(Test-Ps51ReviewedUse $Surface $Key @($On))" | Should -BeLike $Problem
        }
    }
}
