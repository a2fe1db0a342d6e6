# The detection script: its verdicts over a machine of the tests' own, its
# registry reads over a stand-in for .NET's registry, the reads that fail,
# the matching rules at their edges, the INF files as they come on disk, the
# streams, and the exit contract of the real file in a child PowerShell.
#
# The script is dot-sourced, which defines its functions and runs nothing,
# and its reads (Test-MachineKey, Get-MachineSubKeyName, Get-MachineValue,
# Get-PublishedInfPath, Read-InfText) are mocked over the machine in memory
# of FakeMachine.ps1 (Use-FakeMachine). Tables: the verdicts (queue x driver
# key in each environment and version x package); each read that fails; the
# script's own registry reads over New-FakeRegistryKey; the driver value's
# edges; the INF matching edges (versions, provider case, tokens, quotes,
# comments, classes, localised strings sections); real INF files on disk in
# UTF-16LE, UTF-8 and code page 936; and the streams (a warning or stray
# output fails the check). The real file, in a child pwsh -NoProfile
# -NonInteractive -File, must end on Linux as a failed check (exit 1, the
# reason on standard error, nothing on standard output), with and without
# -Verbose and in Constrained Language Mode; harness.ps1 runs its entry point
# over the fake machine for each outcome, with its exact exit code and
# streams.

BeforeDiscovery {
    $environments = @(
        @{ Environment = 'Windows x64'; Version = 'Version-3' }
        @{ Environment = 'Windows x64'; Version = 'Version-4' }
        @{ Environment = 'Windows NT x86'; Version = 'Version-3' }
        @{ Environment = 'Windows ARM64'; Version = 'Version-4' }
    )
    # Queue present or absent x the driver key nowhere or in each environment
    # and version x the package present or absent.
    $verdicts = foreach ($queue in @($false, $true)) {
        foreach ($driverKey in @($null) + $environments) {
            foreach ($package in @($false, $true)) {
                @{
                    Queue     = $queue
                    DriverKey = $driverKey
                    Package   = $package
                    Name      = "queue $(if ($queue) { 'on the driver' } else { 'absent' }), driver key " +
                        "$(if ($driverKey) { "in $($driverKey.Environment)\$($driverKey.Version)" } else { 'absent' }), " +
                        "package $(if ($package) { 'present' } else { 'absent' })"
                }
            }
        }
    }
}

BeforeAll {
    $ScriptPath = Join-Path $PSScriptRoot '../../deploy/Test-KestrovanRemoved.ps1'
    . $ScriptPath
    . (Join-Path $PSScriptRoot 'FakeMachine.ps1')

    $QueueLine = "queue 'Office' uses the driver"
    # Whether any reading of the LF text is the product's package, as
    # Find-Package takes them: a reading that fails fails only when none
    # finds the product.
    function Test-AnyReading([string] $Text) {
        $failure = $null
        foreach ($info in Get-InfVersionInfo $Text) {
            try { if (Test-ProductPackage $info) { return $true } }
            catch { $failure = $_ }
        }
        if ($failure) { throw $failure }
        $false
    }
    $PackageLine = 'package oem7.inf (provider Kestrovan, version 286.123.0.0)'
    function Get-DriverKeyLine([string] $Environment, [string] $Version) {
        "driver key HKLM\$EnvironmentsPath\$Environment\Drivers\$Version\$ProductDriver"
    }
}

Describe 'The verdict' {
    BeforeEach {
        $script:FakeMachine = New-FakeMachine
        Use-FakeMachine
    }

    It '<Name>' -ForEach $verdicts {
        $expected = @()
        $queues = @()
        $keys = @()
        if ($Queue) {
            Add-FakeQueue $FakeMachine 'Office' 'String' $ProductDriver
            $expected += $QueueLine
            $queues += 'Office'
        }
        if ($DriverKey) {
            Add-FakeDriverKey $FakeMachine $DriverKey.Environment $DriverKey.Version
            $expected += Get-DriverKeyLine $DriverKey.Environment $DriverKey.Version
            $keys += "$EnvironmentsPath\$($DriverKey.Environment)\Drivers\$($DriverKey.Version)\$ProductDriver"
        }
        if ($Package) {
            Add-FakeInf $FakeMachine 'oem7.inf' $ProductInf
            $expected += $PackageLine
        }
        Add-FakeQueue $FakeMachine 'Hallway' 'String' 'Contoso Universal PCL6'

        $outcome = Get-DetectionOutcome
        if ($expected.Count -eq 0) {
            $outcome.Verdict | Should -Be 'Removed'
        }
        else {
            $outcome.Verdict | Should -Be 'Left'
            $outcome.Left | Should -Be $expected
            # The structured result that the install script reads: each key
            # present, an array, possibly empty.
            foreach ($field in 'Queues', 'DriverKeys', 'Packages') {
                $outcome.ContainsKey($field) | Should -BeTrue
                , $outcome[$field] | Should -BeOfType [array]
            }
            $outcome.Queues | Should -BeExactly $queues
            $outcome.DriverKeys | Should -BeExactly $keys
            @($outcome.Packages | ForEach-Object { "$($_.Name) $($_.Documented) $($_.Keys.Count)" }) |
                Should -BeExactly @(if ($Package) { 'oem7.inf True 2' })
        }
    }

    It 'lists every queue on the driver, in registry order, and the driver in every version that holds it' {
        Add-FakeQueue $FakeMachine 'Office' 'String' $ProductDriver
        Add-FakeQueue $FakeMachine 'Hallway' 'String' 'Contoso Universal PCL6'
        Add-FakeQueue $FakeMachine 'Annex' 'String' $ProductDriver
        Add-FakeDriverKey $FakeMachine 'Windows x64' 'Version-3'
        Add-FakeDriverKey $FakeMachine 'Windows x64' 'Version-4'

        (Get-DetectionOutcome).Left | Should -Be @(
            $QueueLine, "queue 'Annex' uses the driver",
            (Get-DriverKeyLine 'Windows x64' 'Version-3'), (Get-DriverKeyLine 'Windows x64' 'Version-4'))
    }

    It 'gives the same verdict in a 32-bit process on 64-bit Windows (<Verdict>)' -ForEach @(
        @{ Verdict = 'Removed' }
        @{ Verdict = 'Left' }
    ) {
        if ($Verdict -eq 'Left') {
            Add-FakeQueue $FakeMachine 'Office' 'String' $ProductDriver
            Add-FakeDriverKey $FakeMachine 'Windows x64' 'Version-3'
            Add-FakeInf $FakeMachine 'oem7.inf' $ProductInf
        }
        $expected = Get-DetectionOutcome
        $saved = $env:PROCESSOR_ARCHITEW6432
        try {
            $env:PROCESSOR_ARCHITEW6432 = 'AMD64'
            $outcome = Get-DetectionOutcome
        }
        finally { $env:PROCESSOR_ARCHITEW6432 = $saved }
        $outcome.Verdict | Should -Be $Verdict
        $outcome.Verdict | Should -Be $expected.Verdict
        @($outcome['Left']) | Should -Be @($expected['Left'])
    }

    It 'passes over an environment without a drivers key' {
        Add-FakeKey $FakeMachine "$EnvironmentsPath\Windows IA64"
        Add-FakeDriverKey $FakeMachine 'Windows NT x86' 'Version-3'

        (Get-DetectionOutcome).Left | Should -Be @(Get-DriverKeyLine 'Windows NT x86' 'Version-3')
    }
}

Describe 'A read that fails' {
    BeforeEach {
        $script:FakeMachine = New-FakeMachine
        Use-FakeMachine
        # Left behind everywhere, so that a failure must win over "left".
        Add-FakeQueue $FakeMachine 'Office' 'String' $ProductDriver
        Add-FakeDriverKey $FakeMachine 'Windows x64' 'Version-3'
        Add-FakeInf $FakeMachine 'oem7.inf' $ProductInf
    }

    It 'fails the check: <Name>' -ForEach @(
        @{ Name = 'no printers key'; Reason = 'the registry key HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Print\Printers does not exist'
            Break = { Remove-FakeKey $FakeMachine $PrintersPath } }
        @{ Name = 'no environments key'; Reason = 'the registry key HKLM\SYSTEM\CurrentControlSet\Control\Print\Environments does not exist'
            Break = { Remove-FakeKey $FakeMachine $EnvironmentsPath } }
        @{ Name = 'the printers key denied'; Reason = 'Requested registry access is not allowed.'
            Break = { Mock Get-MachineSubKeyName { throw [System.Security.SecurityException]::new('Requested registry access is not allowed.') } -ParameterFilter { $Path -eq $PrintersPath } } }
        @{ Name = "a queue's key denied"; Reason = 'Requested registry access is not allowed.'
            Break = { Mock Get-MachineValue { throw [System.Security.SecurityException]::new('Requested registry access is not allowed.') } } }
        @{ Name = "a version key denied"; Reason = 'Requested registry access is not allowed.'
            Break = { Mock Test-MachineKey { throw [System.Security.SecurityException]::new('Requested registry access is not allowed.') } -ParameterFilter { $Path -like '*\Version-3\*' } } }
        @{ Name = "a queue listed but not opened"; Reason = 'the registry key HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Print\Printers\Office could not be opened'
            Break = { Set-FakeKeyFault $FakeMachine "$PrintersPath\Office" 'Unopenable' } }
        @{ Name = "a queue's driver value listed but not read"; Reason = "the registry value 'Printer Driver' of HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Print\Printers\Office is listed but could not be read"
            Break = { Add-FakeQueue $FakeMachine 'Office' 'String' $ProductDriver -Unreadable } }
        @{ Name = 'the environments key not listed'; Reason = 'the subkeys of HKLM\SYSTEM\CurrentControlSet\Control\Print\Environments cannot be listed'
            Break = { Set-FakeKeyFault $FakeMachine $EnvironmentsPath 'Unlistable' } }
        @{ Name = "the product's provider with a version that cannot be read"
            Reason = "the INF file C:\Windows\INF\oem7.inf is a printer package of provider Kestrovan, but its DriverVer version '286.123a.0.0' cannot be read as a version"
            Break = { Add-FakeInf $FakeMachine 'oem7.inf' $ProductInf.Replace('286.123.0.0', '286.123a.0.0') } }
        @{ Name = 'the INF folder unreadable'; Reason = "Access to the path 'C:\Windows\INF' is denied."
            Break = { Mock Get-PublishedInfPath { throw [System.UnauthorizedAccessException]::new("Access to the path 'C:\Windows\INF' is denied.") } } }
        @{ Name = 'one INF unreadable'; Reason = "The process cannot access the file 'C:\Windows\INF\oem1.inf' because it is being used by another process."
            Break = { Add-FakeInf $FakeMachine 'oem1.inf' { throw [System.IO.IOException]::new("The process cannot access the file 'C:\Windows\INF\oem1.inf' because it is being used by another process.") } } }
    ) {
        & $Break
        $outcome = Get-DetectionOutcome
        $outcome.Verdict | Should -Be 'Failed'
        $outcome.Reason | Should -Be $Reason
        $result = ConvertTo-DetectionResult $outcome
        $result.ExitCode | Should -Be 1
        $result.Output | Should -BeNullOrEmpty
        $result.Error | Should -Be "Test-KestrovanRemoved: the check failed: $Reason"
    }

    It 'fails the check in Constrained Language Mode, before any read, saying to sign the script' {
        Mock Get-LanguageMode { 'ConstrainedLanguage' }
        $outcome = Get-DetectionOutcome
        $outcome.Verdict | Should -Be 'Failed'
        $outcome.Reason | Should -BeLike 'it runs in ConstrainedLanguage mode*sign it with a certificate that the policy trusts*'
        Should -Invoke Get-MachineSubKeyName -Times 0 -Exactly
        Should -Invoke Get-PublishedInfPath -Times 0 -Exactly
    }
}

Describe 'The registry reads' {
    # Each read function's contract, run twice: by the script's own function
    # over a stand-in for .NET's registry, which answers as RegistryKey does
    # (OpenSubKey: $null for a missing key and for most failures alike;
    # GetValue: $null on error), and by the fake read that the other tests
    # mock it with, so that the fake cannot answer otherwise than the script.
    BeforeAll {
        $Drivers = "$EnvironmentsPath\Windows x64\Drivers"
        $Office = "$PrintersPath\Office"
        # Calls the read <Read> of the implementation <By> with the arguments.
        function Invoke-Read([string] $By, [string] $Read, [object[]] $Arguments) {
            $command = if ($By -eq 'script') { $Read } else {
                @{ 'Test-MachineKey' = 'Read-FakeMachineKey'; 'Get-MachineSubKeyName' = 'Read-FakeSubKeyName'
                    'Get-MachineValue' = 'Read-FakeValue' }[$Read]
            }
            & $command @Arguments
        }
    }
    BeforeEach {
        $script:FakeMachine = New-FakeMachine
        Mock Open-MachineBaseKey { New-FakeRegistryKey $FakeMachine '' }
        Add-FakeQueue $FakeMachine 'Office' 'String' $ProductDriver
        Add-FakeDriverKey $FakeMachine 'Windows x64' 'Version-4'
    }

    Context 'read by the <By>' -ForEach @(@{ By = 'script' }, @{ By = 'fake' }) {
        It 'Test-MachineKey is <Expected> for <Name>' -ForEach @(
            @{ Name = 'a key its parent lists'; Path = { "$Drivers\Version-4\$ProductDriver" }; Expected = $true }
            @{ Name = 'a key its parent does not list'; Path = { "$Drivers\Version-3\$ProductDriver" }; Expected = $false }
            @{ Name = 'a key listed in other letter case'; Path = { "$Drivers\VERSION-4\$($ProductDriver.ToLowerInvariant())" }; Expected = $true }
            @{ Name = 'a name with a soft hyphen that the culture would ignore'; Path = { "$Drivers\Version-4\Kestrovan RX3617LQ$([char]0xAD) PCL" }; Expected = $false }
        ) {
            Invoke-Read $By 'Test-MachineKey' @(& $Path) | Should -BeExactly $Expected
        }

        It 'Get-MachineSubKeyName lists the subkeys in registry order' {
            Add-FakeDriverKey $FakeMachine 'Windows x64' 'Version-3'
            Invoke-Read $By 'Get-MachineSubKeyName' @($Drivers) | Should -Be @('Version-3', 'Version-4')
        }

        It 'Get-MachineValue gives <Name>' -ForEach @(
            @{ Name = 'a string value'; Kind = 'String'; Data = 'Kestrovan RX3617LQ PCL'; ValueName = 'Printer Driver' }
            @{ Name = 'a value asked for in other letter case'; Kind = 'String'; Data = 'Kestrovan RX3617LQ PCL'; ValueName = 'PRINTER DRIVER' }
            @{ Name = 'a REG_MULTI_SZ of one string as an array'; Kind = 'MultiString'; Data = [string[]] @('Kestrovan RX3617LQ PCL'); ValueName = 'Printer Driver' }
        ) {
            Add-FakeQueue $FakeMachine 'Office' $Kind $Data
            $value = Invoke-Read $By 'Get-MachineValue' @($Office, $ValueName)
            $value.Kind | Should -BeExactly $Kind
            , $value.Data | Should -BeOfType $Data.GetType()
            $value.Data | Should -BeExactly $Data
        }

        It 'Get-MachineValue gives $null for a value the key does not list' {
            Add-FakeQueue $FakeMachine 'Hallway' ''
            Invoke-Read $By 'Get-MachineValue' @("$PrintersPath\Hallway", 'Printer Driver') | Should -BeNullOrEmpty
        }

        It '<Read> throws "<Message>" for <Name>' -ForEach @(
            @{ Name = 'a key its parent does not list'; Read = 'Get-MachineSubKeyName'; Arguments = { , "$Drivers\Version-9" }
                Break = { }; Message = 'the registry key HKLM\SYSTEM\CurrentControlSet\Control\Print\Environments\Windows x64\Drivers\Version-9 does not exist' }
            @{ Name = 'a key listed but not opened'; Read = 'Get-MachineSubKeyName'; Arguments = { , $Drivers }
                Break = { Set-FakeKeyFault $FakeMachine $Drivers 'Unopenable' }; Message = 'the registry key HKLM\SYSTEM\CurrentControlSet\Control\Print\Environments\Windows x64\Drivers could not be opened' }
            @{ Name = 'a key whose subkeys cannot be listed'; Read = 'Get-MachineSubKeyName'; Arguments = { , $Drivers }
                Break = { Set-FakeKeyFault $FakeMachine $Drivers 'Unlistable' }; Message = '*cannot be listed*' }
            @{ Name = 'a parent that is not there to list'; Read = 'Test-MachineKey'; Arguments = { , "$Drivers\Version-9\$ProductDriver" }
                Break = { }; Message = 'the registry key HKLM\SYSTEM\CurrentControlSet\Control\Print\Environments\Windows x64\Drivers\Version-9 could not be opened' }
            @{ Name = 'a parent listed but not opened'; Read = 'Test-MachineKey'; Arguments = { , "$Drivers\Version-4\$ProductDriver" }
                Break = { Set-FakeKeyFault $FakeMachine "$Drivers\Version-4" 'Unopenable' }; Message = '*Version-4 could not be opened' }
            @{ Name = 'a parent denied'; Read = 'Test-MachineKey'; Arguments = { , "$Drivers\Version-4\$ProductDriver" }
                Break = { Set-FakeKeyFault $FakeMachine "$Drivers\Version-4" 'Denied' }; Message = '*Requested registry access is not allowed.*' }
            @{ Name = 'a parent whose subkeys cannot be listed'; Read = 'Test-MachineKey'; Arguments = { , "$Drivers\Version-4\$ProductDriver" }
                Break = { Set-FakeKeyFault $FakeMachine "$Drivers\Version-4" 'Unlistable' }; Message = '*cannot be listed*' }
            @{ Name = 'a queue listed but not opened'; Read = 'Get-MachineValue'; Arguments = { $Office, 'Printer Driver' }
                Break = { Set-FakeKeyFault $FakeMachine $Office 'Unopenable' }; Message = 'the registry key HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Print\Printers\Office could not be opened' }
            @{ Name = 'a queue whose values cannot be listed'; Read = 'Get-MachineValue'; Arguments = { $Office, 'Printer Driver' }
                Break = { Set-FakeKeyFault $FakeMachine $Office 'Unlistable' }; Message = '*cannot be listed*' }
            @{ Name = 'a value listed but not read'; Read = 'Get-MachineValue'; Arguments = { $Office, 'Printer Driver' }
                Break = { Add-FakeQueue $FakeMachine 'Office' 'String' $ProductDriver -Unreadable }
                Message = "the registry value 'Printer Driver' of HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Print\Printers\Office is listed but could not be read" }
        ) {
            # The script's reads let .NET's exceptions through, as PowerShell
            # wraps them: "Exception calling ... : <message>".
            & $Break
            { Invoke-Read $By $Read @(& $Arguments) } | Should -Throw -ExpectedMessage $Message
        }
    }

    Context 'beneath the verdict' {
        # The verdict over the script's own registry reads: a read that took
        # a missing key for an empty one, or any key for a missing one, would
        # change it.
        BeforeEach {
            Mock Get-PublishedInfPath { Read-FakeInfPath }
            Mock Read-InfText { Read-FakeInfText $Path }
        }

        It '<Name>: <Expected>' -ForEach @(
            @{ Name = 'the queue, the driver in two versions and the package left'; Expected = 'Left'
                Change = { Add-FakeDriverKey $FakeMachine 'Windows NT x86' 'Version-3'; Add-FakeInf $FakeMachine 'oem7.inf' $ProductInf }
                Left = @("queue 'Office' uses the driver"
                    'driver key HKLM\SYSTEM\CurrentControlSet\Control\Print\Environments\Windows x64\Drivers\Version-4\Kestrovan RX3617LQ PCL'
                    'driver key HKLM\SYSTEM\CurrentControlSet\Control\Print\Environments\Windows NT x86\Drivers\Version-3\Kestrovan RX3617LQ PCL'
                    'package oem7.inf (provider Kestrovan, version 286.123.0.0)') }
            @{ Name = 'only the driver key left, its name in other letter case'; Expected = 'Left'
                Change = {
                    Remove-FakeKey $FakeMachine "$PrintersPath\Office"
                    Remove-FakeKey $FakeMachine "$EnvironmentsPath\Windows x64\Drivers\Version-4\$ProductDriver"
                    Add-FakeKey $FakeMachine "$EnvironmentsPath\Windows x64\Drivers\Version-4\KESTROVAN RX3617LQ PCL"
                }
                Left = @('driver key HKLM\SYSTEM\CurrentControlSet\Control\Print\Environments\Windows x64\Drivers\Version-4\Kestrovan RX3617LQ PCL') }
            @{ Name = 'nothing left, an environment without drivers'; Expected = 'Removed'
                Change = {
                    Remove-FakeKey $FakeMachine "$PrintersPath\Office"
                    Remove-FakeKey $FakeMachine "$EnvironmentsPath\Windows x64\Drivers\Version-4\$ProductDriver"
                    Add-FakeKey $FakeMachine "$EnvironmentsPath\Windows IA64"
                } }
            @{ Name = 'no printers key'; Expected = 'Failed'
                Change = { Remove-FakeKey $FakeMachine $PrintersPath }
                Reason = 'the registry key HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Print\Printers does not exist' }
            @{ Name = 'no printers key, nothing else left'; Expected = 'Failed'
                Change = {
                    Remove-FakeKey $FakeMachine $PrintersPath
                    Remove-FakeKey $FakeMachine "$EnvironmentsPath\Windows x64\Drivers\Version-4\$ProductDriver"
                }
                Reason = 'the registry key HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Print\Printers does not exist' }
            @{ Name = 'no environments key'; Expected = 'Failed'
                Change = { Remove-FakeKey $FakeMachine $EnvironmentsPath }
                Reason = 'the registry key HKLM\SYSTEM\CurrentControlSet\Control\Print\Environments does not exist' }
            @{ Name = 'an environment listed but not opened'; Expected = 'Failed'
                Change = { Set-FakeKeyFault $FakeMachine "$EnvironmentsPath\Windows NT x86" 'Unopenable' }
                Reason = 'the registry key HKLM\SYSTEM\CurrentControlSet\Control\Print\Environments\Windows NT x86 could not be opened' }
        ) {
            & $Change
            $outcome = Get-DetectionOutcome
            $outcome.Verdict | Should -Be $Expected
            if ($Expected -eq 'Left') { $outcome.Left | Should -Be $Left }
            if ($Expected -eq 'Failed') { $outcome.Reason | Should -Be $Reason }
        }
    }
}

Describe 'The driver value' {
    BeforeEach {
        $script:FakeMachine = New-FakeMachine
        Use-FakeMachine
    }

    It '<Name> is <Verdict>' -ForEach @(
        @{ Name = 'exactly the name'; Kind = 'String'; Data = 'Kestrovan RX3617LQ PCL'; Verdict = 'left' }
        @{ Name = 'the name as REG_EXPAND_SZ'; Kind = 'ExpandString'; Data = 'Kestrovan RX3617LQ PCL'; Verdict = 'left' }
        @{ Name = 'the name in other case'; Kind = 'String'; Data = 'kestrovan rx3617lq pcl'; Verdict = 'removed' }
        @{ Name = 'the name with a trailing blank'; Kind = 'String'; Data = 'Kestrovan RX3617LQ PCL '; Verdict = 'removed' }
        @{ Name = 'the name with a leading blank'; Kind = 'String'; Data = ' Kestrovan RX3617LQ PCL'; Verdict = 'removed' }
        @{ Name = 'the name as REG_MULTI_SZ'; Kind = 'MultiString'; Data = [string[]] @('Kestrovan RX3617LQ PCL'); Verdict = 'removed' }
        @{ Name = 'a number'; Kind = 'DWord'; Data = 286123; Verdict = 'removed' }
        @{ Name = 'the name as REG_BINARY'; Kind = 'Binary'; Data = [byte[]] [System.Text.Encoding]::ASCII.GetBytes('Kestrovan RX3617LQ PCL'); Verdict = 'removed' }
        @{ Name = 'no value'; Kind = ''; Data = $null; Verdict = 'removed' }
        # The program compares the bytes up to the first NUL, exactly; the
        # culture's rules would ignore a soft hyphen or a zero-width space.
        @{ Name = 'the name with a soft hyphen inside'; Kind = 'String'; Data = "Kestrovan RX3617$([char]0xAD)LQ PCL"; Verdict = 'removed' }
        @{ Name = 'the name with a zero-width space inside'; Kind = 'String'; Data = "Kestrovan$([char]0x200B) RX3617LQ PCL"; Verdict = 'removed' }
        @{ Name = 'the name with a soft hyphen after it'; Kind = 'String'; Data = "Kestrovan RX3617LQ PCL$([char]0xAD)"; Verdict = 'removed' }
        @{ Name = 'the name, a NUL and more'; Kind = 'String'; Data = "Kestrovan RX3617LQ PCL`0junk"; Verdict = 'left' }
        @{ Name = 'the name and a NUL'; Kind = 'String'; Data = "Kestrovan RX3617LQ PCL`0"; Verdict = 'left' }
        @{ Name = 'the name as REG_EXPAND_SZ with a NUL and more'; Kind = 'ExpandString'; Data = "Kestrovan RX3617LQ PCL`0junk"; Verdict = 'left' }
        @{ Name = 'another name, a NUL and the name'; Kind = 'String'; Data = "Contoso`0Kestrovan RX3617LQ PCL"; Verdict = 'removed' }
        @{ Name = 'the name cut short by a NUL'; Kind = 'String'; Data = "Kestrovan RX3617LQ`0 PCL"; Verdict = 'removed' }
    ) {
        Add-FakeQueue $FakeMachine 'Office' $Kind $Data
        $outcome = Get-DetectionOutcome
        if ($Verdict -eq 'left') { $outcome.Left | Should -Be @($QueueLine) }
        else { $outcome.Verdict | Should -Be 'Removed' }
    }

    It 'reports a queue named <Queue> by its name as it stands' -ForEach @(
        @{ Queue = 'Floor [2]' }
        @{ Queue = 'Print*?' }
        @{ Queue = 'Floor 2/East' }
        @{ Queue = "Queue 'quoted'" }
    ) {
        Add-FakeQueue $FakeMachine $Queue 'String' $ProductDriver
        (Get-DetectionOutcome).Left | Should -Be @("queue '$Queue' uses the driver")
    }
}

Describe 'The ANSI code page in PowerShell 7' {
    # The code pages provider has no ANSI code page here (Linux), as on
    # Windows it has none for 65001, which .NET carries itself.
    It 'is <Expected> where the system is <System>' -ForEach @(
        @{ System = 'Windows'; OS = 'Windows_NT'; Expected = 65001 }
        @{ System = 'not Windows'; OS = ''; Expected = 'a failure' }
    ) {
        $saved = $env:OS
        try {
            $env:OS = $OS
            if ($Expected -is [int]) { Get-AnsiCodePage | Should -Be $Expected }
            else { { Get-AnsiCodePage } | Should -Throw 'this system has no ANSI code page' }
        }
        finally { $env:OS = $saved }
    }
}

Describe 'A published INF file' {
    BeforeAll {
        # The real reads, over a Windows folder in the test drive.
        $savedWindir = $env:windir
        $env:windir = Join-Path $TestDrive 'Windows'
        $infFolder = Join-Path $env:windir 'INF'

        # Writes an INF with the given text in the given encoding; "cp936" is
        # code page 936, the Chinese one, as a Chinese vendor would write it.
        [System.Text.Encoding]::RegisterProvider([System.Text.CodePagesEncodingProvider]::Instance)
        function Write-Inf([string] $Name, [string] $Text, [string] $Encoding) {
            $bytes = @(switch ($Encoding) {
                'utf16le' { [byte[]] (0xFF, 0xFE) + [System.Text.Encoding]::Unicode.GetBytes($Text) }
                'utf16be' { [byte[]] (0xFE, 0xFF) + [System.Text.Encoding]::BigEndianUnicode.GetBytes($Text) }
                'utf8bom' { [byte[]] (0xEF, 0xBB, 0xBF) + [System.Text.Encoding]::UTF8.GetBytes($Text) }
                'ascii' { [System.Text.Encoding]::ASCII.GetBytes($Text) }
                'cp936' { [System.Text.Encoding]::GetEncoding(936).GetBytes($Text) }
            })
            [System.IO.File]::WriteAllBytes((Join-Path $infFolder $Name), [byte[]] $bytes)
        }

        # The product's INF with one part changed.
        function Edit-ProductInf([string] $Find, [string] $Replace) {
            $ProductInf.Replace($Find, $Replace)
        }
    }
    AfterAll { $env:windir = $savedWindir }

    BeforeEach {
        Remove-Item -LiteralPath $infFolder -Recurse -Force -ErrorAction SilentlyContinue
        New-Item -ItemType Directory -Path $infFolder | Out-Null
        # A Western European Windows, unless a test says otherwise; this
        # system has no ANSI code page of its own.
        Mock Get-AnsiCodePage { 1252 }
    }

    Context 'read from disk' {
        It 'finds the product in <Encoding>' -ForEach @(
            @{ Encoding = 'ascii' }
            @{ Encoding = 'utf16le' }
            @{ Encoding = 'utf16be' }
            @{ Encoding = 'utf8bom' }
        ) {
            Write-Inf 'oem7.inf' $ProductInf.Replace("`n", "`r`n") $Encoding
            @(Find-Package | ForEach-Object Line) | Should -Be @($PackageLine)
            # Decoded by its byte order mark or in the ANSI code page: the
            # reading that Windows documents.
            Mock Get-MachineSubKeyName { }
            (Get-DetectionOutcome).Packages | ForEach-Object { "$($_.Name) $($_.Documented)" } | Should -Be 'oem7.inf True'
        }

        It 'finds the product in code page 936 with its provider only in a Chinese strings section' {
            Mock Get-AnsiCodePage { 936 }
            $text = (Edit-ProductInf '[Strings]' "[Strings.0804]`r`nPRN = `"打印机`"`r`n[Strings.0409]`r`nPRN = `"Printer`"`r`n[Strings.0804]").
                Replace('KV = "Kestrovan"', 'KV = "Kestrovan 科斯特罗万"')
            Write-Inf 'oem7.inf' $text 'cp936'
            # Without [Strings] the token also reads as written, which is not
            # the product; [Strings.0409] does not define KV.
            @(Find-Package | ForEach-Object Line) | Should -BeExactly @('package oem7.inf (provider Kestrovan 科斯特罗万, version 286.123.0.0)')
        }

        It 'decodes a file without a byte order mark in the ANSI code page <CodePage>, never as UTF-8' -ForEach @(
            @{ CodePage = 936; Provider = 'Kestrovan 打印' }
            @{ CodePage = 1252; Provider = 'Kestrovan Société' }
        ) {
            Mock Get-AnsiCodePage { $CodePage }
            [System.IO.File]::WriteAllBytes((Join-Path $infFolder 'oem7.inf'),
                [System.Text.Encoding]::GetEncoding($CodePage).GetBytes($ProductInf.Replace('KV = "Kestrovan"', "KV = `"$Provider`"")))
            @(Get-InfVersionInfo (Read-InfText (Join-Path $infFolder 'oem7.inf')))[0].Provider | Should -BeExactly @($Provider)
        }

        It 'finds the product by its bytes when a stray lead byte in code page 936 takes the K of the provider (<Where>)' -ForEach @(
            @{ Where = 'the maker named elsewhere in the file too' }
            @{ Where = 'the maker named nowhere else' }
        ) {
            Mock Get-AnsiCodePage { 936 }
            Mock Get-MachineSubKeyName { }
            $text = $ProductInf.Replace('KV = "Kestrovan"', 'KV = "@Kestrovan"')
            if ($Where -like '*nowhere else') {
                $text = "[Version]`nClass = Printer`nProvider = `"@Kestrovan`"`nDriverVer = 06/21/2006,286.123.0.0`n"
            }
            # 0xB0 leads a double-byte character in code page 936, and "K" can end one.
            $bytes = [System.Text.Encoding]::ASCII.GetBytes($text)
            $bytes[$text.IndexOf('@', [System.StringComparison]::Ordinal)] = 0xB0
            [System.IO.File]::WriteAllBytes((Join-Path $infFolder 'oem7.inf'), $bytes)
            # Code page 936 reads a double-byte character and "estrovan"; byte
            # by byte (Latin-1), 0xB0 is a degree sign before the provider.
            $outcome = Get-DetectionOutcome
            $outcome.Left | Should -Be @('package oem7.inf (provider °Kestrovan, version 286.123.0.0)')
            # Found only byte by byte: not a file to delete.
            $outcome.Packages[0].Documented | Should -BeFalse
            # So does code page 1252.
            Mock Get-AnsiCodePage { 1252 }
            @(Find-Package | ForEach-Object Line) | Should -Be @('package oem7.inf (provider °Kestrovan, version 286.123.0.0)')
        }

        It '<Maker>''s file, <Name>: <Expected>' -ForEach @(
            # Read by the rules that Windows documents for INF files, each of
            # these is the product's package; the product's file is found,
            # or the check fails, naming it; another maker's never fails it.
            @{ Maker = 'the product'; Name = 'its provider from two tokens, the maker named nowhere whole'; Expected = 'found'; Documented = $true
                Text = "[Version]`nClass = Printer`nProvider = %K1%%K2%`nDriverVer = 06/21/2006,286.123.0.0`n[Strings]`nK1 = Kestro`nK2 = van`n" }
            @{ Maker = 'the product'; Name = 'its provider continued over a line, the maker named nowhere whole'; Expected = 'found'; Documented = $true
                Text = "[Version]`nClass = Printer`nProvider = Kestro\`n  van`nDriverVer = 06/21/2006,286.123.0.0`n" }
            @{ Maker = 'the product'; Name = 'an inch mark in a model name'; Expected = 'found'; Documented = $true
                Find = '"Kestrovan RX3617LQ PCL" = KVRX3617'; Replace = 'Kestrovan RX3617LQ 12" PCL = KVRX3617' }
            @{ Maker = 'the product'; Name = 'a signature with its quote left open'; Expected = 'found'; Documented = $true
                Find = 'Signature   = "$Windows NT$"'; Replace = 'Signature = "$Windows NT$' }
            @{ Maker = 'the product'; Name = 'a path ending in a backslash before [Strings]'; Expected = 'found'; Documented = $true
                Find = '[Strings]'; Replace = "[SourceDisksNames]`n1 = %Disk%,,,C:\Drivers\`n[Strings]" }
            @{ Maker = 'the product'; Name = 'a comment ending in a lead byte of code page 936 before its provider'; Expected = 'found'; Documented = $false; CodePage = 936
                Find = 'KV = "Kestrovan"'; Replace = "; Kestrovan $([char]0xB0)`nKV = `"Kestrovan`"" }
            # Without a byte order mark, a file with a NUL byte is read as
            # UTF-16LE, as UTF-16BE and in the ANSI code page.
            @{ Maker = 'the product'; Name = 'UTF-16LE without a byte order mark'; Expected = 'found'; Documented = $false; Encoding = 'utf16le-nobom' }
            @{ Maker = 'the product'; Name = 'UTF-16BE without a byte order mark'; Expected = 'found'; Documented = $false; Encoding = 'utf16be-nobom' }
            @{ Maker = 'the product'; Name = 'its provider from two tokens, UTF-16LE without a byte order mark'; Expected = 'found'; Documented = $false; Encoding = 'utf16le-nobom'
                Text = "[Version]`nClass = Printer`nProvider = %A%%B%`nDriverVer = 06/21/2006,286.123.0.0`n[Strings]`nA = Kestro`nB = van`n" }
            @{ Maker = 'the product'; Name = 'a NUL byte after the text'; Expected = 'found'; Documented = $true; Nul = $true
                Text = "[Version]`nClass = Printer`nProvider = Kestrovan`nDriverVer = 06/21/2006,286.123.0.0`n" }
            @{ Maker = 'the product'; Name = 'its provider from two tokens and a NUL byte'; Expected = 'found'; Documented = $true; Nul = $true
                Text = "[Version]`nClass = Printer`nProvider = %A%%B%`nDriverVer = 06/21/2006,286.123.0.0`n[Strings]`nA = Kestro`nB = van`n" }
            @{ Maker = 'another maker'; Name = 'UTF-16LE without a byte order mark, KESTROVAN in a comment'; Expected = 'removed'; Encoding = 'utf16le-nobom'
                Find = '[Strings]'; Replace = "; replaces the KESTROVAN driver`n[Strings]" }
            @{ Maker = 'another maker'; Name = 'a NUL byte after the text'; Expected = 'removed'; Nul = $true }
            # Byte order marks compared by byte: DE is the capital of FE in Latin-1.
            @{ Maker = 'the product'; Name = 'bytes DE FF before it, a byte order mark in other letter case'; Expected = 'found'; Documented = $true
                Text = "$([char]0xDE)$([char]0xFF)`n[Version]`nClass = Printer`nProvider = Kestrovan`nDriverVer = 06/21/2006,286.123.0.0`n" }
            # A decoding that drops a byte of the name is read byte by byte too.
            @{ Maker = 'the product'; Name = 'a UTF-8 comment whose last byte leads a character of code page 936, before its provider'; Expected = 'found'; Documented = $true; CodePage = 936
                Find = 'KV = "Kestrovan"'; Replace = "; $([char]0xE9)$([char]0xA9)$([char]0xB1)Kestrovan`nKV = `"Kestrovan`"" }
            # Open quotes: read as ending at the line end and as joined to the next line.
            @{ Maker = 'the product'; Name = 'a quoted [Strings] value over two lines'; Expected = 'found'; Documented = $false
                Find = 'KV = "Kestrovan"'; Replace = "KV = `"Kestro`nvan`"" }
            @{ Maker = 'another maker'; Name = 'quoted values over two lines'; Expected = 'removed'
                Find = 'MFG = "Contoso Imaging"'; Replace = "MFG = `"Contoso`nImaging`"`nNote = `"12`" wide`"" }
            # Blanks other than space and tab.
            @{ Maker = 'another maker'; Name = 'form feeds and vertical tabs as blanks'; Expected = 'removed'
                Find = "[Strings]`nMFG = "; Replace = "`f[Strings]`n`vMFG`f= " }
            # Without [Strings], a token also reads as written.
            @{ Maker = 'the product'; Name = 'its provider a token that only [Strings.0804] defines, in code page 936'; Expected = 'found'; Documented = $true; CodePage = 936
                Text = "[Version]`nClass = Printer`nProvider = %Kestrovan%`nDriverVer = 06/21/2006,286.123.0.0`n[Strings.0804]`nKestrovan = `"$([char]0xBF)$([char]0xC6)`"`n"
                Line = 'package oem7.inf (provider %Kestrovan%, version 286.123.0.0)' }
            # The limit: 4,096 characters with the terminating NUL.
            @{ Maker = 'the product'; Name = 'its provider of 4,095 characters from two tokens, up to the limit'; Expected = 'found'; Documented = $true
                Text = "[Version]`nClass = Printer`nProvider = %A%%B%`nDriverVer = 06/21/2006,286.123.0.0`n[Strings]`nA = Kestrovan$('x' * 2039)`nB = $('x' * 2047)`n"
                Line = "package oem7.inf (provider Kestrovan$('x' * 4086), version 286.123.0.0)" }
            @{ Maker = 'the product'; Name = 'another version, and a strings entry of 4,095 characters'; Expected = 'removed'
                Find = '286.123.0.0'; Replace = "1.0.0.0`n[Strings.0409]`nNote = `"$('x' * 4086)`"" }
            @{ Maker = 'the product'; Name = 'another version, and a strings entry of 4,096 characters'; Expected = 'failed'
                Find = '286.123.0.0'; Replace = "1.0.0.0`n[Strings.0409]`nNote = `"$('x' * 4087)`""
                Reason = 'the INF file * has a value over 4095 characters, and it may be the product''s' }
            @{ Maker = 'the product'; Name = 'its provider over 4,095 characters'; Expected = 'failed'
                Find = 'KV = "Kestrovan"'; Replace = "KV = `"Kestro$('x' * 4100)van`""
                Reason = 'the INF file * has a value over 4095 characters, and it may be the product''s' }
            @{ Maker = 'the product'; Name = 'another version, and a strings entry over 4,095 characters that no field uses'; Expected = 'failed'
                Find = '286.123.0.0'; Replace = "1.0.0.0`n[Strings.0409]`nNote = `"$('x' * 4100)`""
                Reason = 'the INF file * has a value over 4095 characters, and it may be the product''s' }
            @{ Maker = 'another maker'; Name = 'an entry over 4,095 characters'; Expected = 'removed'
                Find = 'MFG = "Contoso Imaging"'; Replace = "MFG = `"Contoso $('x' * 4100)`"" }
            @{ Maker = 'another maker'; Name = 'a field over 4,095 characters'; Expected = 'removed'
                Find = 'MFG = "Contoso Imaging"'; Replace = "MFG = `"Contoso $('x' * 4000)`"`nP2 = %MFG%%MFG%" }
            @{ Maker = 'another maker'; Name = 'an inch mark in its strings'; Expected = 'removed'
                Find = 'MFG = "Contoso Imaging"'; Replace = 'MFG = "Contoso 12" Imaging"' }
            @{ Maker = 'another maker'; Name = 'a path ending in a backslash before [Strings]'; Expected = 'removed'
                Find = '[Strings]'; Replace = "[SourceDisksNames]`n1 = %Disk%,,,C:\Drivers\`n[Strings]" }
            @{ Maker = 'another maker'; Name = 'a comment ending in a lead byte of code page 936'; Expected = 'removed'; CodePage = 936
                Find = 'MFG = "Contoso Imaging"'; Replace = "; note $([char]0xB0)`nMFG = `"Contoso Imaging`"" }
            @{ Maker = 'another maker'; Name = 'UTF-16LE without a byte order mark'; Expected = 'removed'; Encoding = 'utf16le-nobom' }
            # A stray inch mark pairs with the quotes after it: the reading
            # that joins strings over lines makes long lines of them, which
            # are no value of the file's.
            @{ Maker = 'another maker'; Name = 'Kestrovan in a comment, an inch mark before 5 KB of quoted strings'; Expected = 'removed'
                Find = 'MFG = "Contoso Imaging"'; Replace = "; replaces the Kestrovan driver`nNote = 12`" wide`nMFG = `"Contoso Imaging`"`n" + (@(foreach ($n in 1..200) { "M$n = `"Contoso Model $n`"" }) -join "`n") }
            @{ Maker = 'another maker'; Name = 'an entry over 4,095 characters, KESTROVAN in capitals in a comment'; Expected = 'removed'
                Find = 'MFG = "Contoso Imaging"'; Replace = "; replaces the KESTROVAN driver`nMFG = `"Contoso $('x' * 4100)`"" }
            # In code page 932, 能 is 94 5C: byte by byte a backslash that
            # would join the next line, and that Windows reads as one
            # character of the line.
            @{ Maker = 'another maker'; Name = 'a value ending in a character of code page 932 whose trail byte is a backslash'; Expected = 'removed'; CodePage = 932
                Find = 'MFG = "Contoso Imaging"'; Replace = "MFG = Contoso $([char]0x94)\`nOld = `"Kestrovan`"" }
        ) {
            $text = if ($_['Text']) { $Text } elseif ($Maker -eq 'the product') { $ProductInf } else { $OtherMakerInf }
            if ($_['Find']) {
                $text.Contains($Find) | Should -BeTrue -Because 'the row must change the INF'
                $text = $text.Replace($Find, $Replace)
            }
            if ($_['CodePage']) { Mock Get-AnsiCodePage { $CodePage } }
            # Latin-1 keeps a character below 256 as that one byte (0xB0 above).
            $line = if ($_['Line']) { $Line } else { $PackageLine }
            if ($_['Nul']) { $text += "`0" }
            $bytes = switch ($_['Encoding']) {
                'utf16le-nobom' { [System.Text.Encoding]::Unicode.GetBytes($text) }
                'utf16be-nobom' { [System.Text.Encoding]::BigEndianUnicode.GetBytes($text) }
                default { [System.Text.Encoding]::GetEncoding(28591).GetBytes($text) }
            }
            [System.IO.File]::WriteAllBytes((Join-Path $infFolder 'oem7.inf'), [byte[]] $bytes)
            Mock Get-MachineSubKeyName { }
            $outcome = Get-DetectionOutcome
            switch ($Expected) {
                'found' {
                    $outcome.Left | Should -Be @($line) -Because "$($outcome['Reason'])"
                    # Only a file that the documented reading finds may be deleted.
                    $outcome.Packages[0].Documented | Should -Be $Documented
                }
                'removed' { $outcome.Verdict | Should -Be 'Removed' }
                'failed' { $outcome.Verdict | Should -Be 'Failed'; $outcome.Reason | Should -BeLike $Reason }
            }
        }

        It 'decodes a file without a byte order mark as UTF-8 in the ANSI code page 65001' {
            Mock Get-AnsiCodePage { 65001 }
            [System.IO.File]::WriteAllBytes((Join-Path $infFolder 'oem7.inf'),
                [System.Text.Encoding]::UTF8.GetBytes($ProductInf.Replace('KV = "Kestrovan"', 'KV = "Kestrovan Société 科斯特罗万"')))
            @(Find-Package | ForEach-Object Line) | Should -BeExactly @('package oem7.inf (provider Kestrovan Société 科斯特罗万, version 286.123.0.0)')
        }

        It 'reads only published names: <Name> is passed over' -ForEach @(
            @{ Name = 'kvrx3617.inf' }
            @{ Name = 'oem7.inf.bak' }
            @{ Name = 'oemx.inf' }
            @{ Name = 'oem7.pnf' }
        ) {
            Write-Inf $Name $ProductInf 'ascii'
            @(Find-Package | ForEach-Object Line) | Should -BeNullOrEmpty
        }

        It 'reads every published INF: the product after many others' {
            foreach ($n in 1..40) { Write-Inf "oem$n.inf" $OtherMakerInf 'utf16le' }
            Write-Inf 'oem41.inf' $ProductInf 'utf16le'
            Write-Inf 'oem42.inf' '' 'ascii'
            @(Find-Package | ForEach-Object Line) | Should -Be @('package oem41.inf (provider Kestrovan, version 286.123.0.0)')
        }

        It 'fails the check when a listed INF is gone before it is read' {
            Mock Get-MachineSubKeyName { }
            Mock Get-PublishedInfPath { Join-Path $infFolder 'oem404.inf' }
            $outcome = Get-DetectionOutcome
            $outcome.Verdict | Should -Be 'Failed'
            $outcome.Reason | Should -BeLike '*oem404.inf*'
        }

        It 'fails the check when the INF folder is missing' {
            Remove-Item -LiteralPath $infFolder -Recurse -Force
            Mock Get-MachineSubKeyName { }
            $outcome = Get-DetectionOutcome
            $outcome.Verdict | Should -Be 'Failed'
            $outcome.Reason | Should -BeLike '*INF*'
        }

        It 'fails the check when windir is not set' {
            $env:windir = ''
            try {
                Mock Get-MachineSubKeyName { }
                $outcome = Get-DetectionOutcome
            }
            finally { $env:windir = Join-Path $TestDrive 'Windows' }
            $outcome.Verdict | Should -Be 'Failed'
            $outcome.Reason | Should -Be 'the windir environment variable is not set'
        }
    }

    Context 'parsed' {
        It '<Name>: <Expected>' -ForEach @(
            # Versions
            @{ Name = 'version 286.123'; Find = '286.123.0.0'; Replace = '286.123'; Expected = 'the product' }
            @{ Name = 'version 286.123.0.0'; Find = '286.123.0.0'; Replace = '286.123.0.0'; Expected = 'the product' }
            @{ Name = 'version 286.123.4.5'; Find = '286.123.0.0'; Replace = '286.123.4.5'; Expected = 'the product' }
            @{ Name = 'version 286.1230.0.0'; Find = '286.123.0.0'; Replace = '286.1230.0.0'; Expected = 'not the product' }
            @{ Name = 'version 1286.123.0.0'; Find = '286.123.0.0'; Replace = '1286.123.0.0'; Expected = 'not the product' }
            @{ Name = 'version 286.12'; Find = '286.123.0.0'; Replace = '286.12'; Expected = 'not the product' }
            @{ Name = 'a DriverVer without a version'; Find = '06/21/2006,286.123.0.0'; Replace = '06/21/2006'; Expected = 'not the product' }
            @{ Name = 'a DriverVer with blanks and quotes'; Find = '06/21/2006,286.123.0.0'; Replace = '06/21/2006 , "286.123.0.0"'; Expected = 'the product' }
            @{ Name = 'a DriverVer through a token'; Find = '06/21/2006,286.123.0.0'; Replace = "%DV%`n[Strings]`nDV = `"06/21/2006,286.123.0.0`""; Expected = 'the product' }
            # Windows reads each field of the version as a number.
            @{ Name = 'version 286.0123.0.0'; Find = '286.123.0.0'; Replace = '286.0123.0.0'; Expected = 'the product' }
            @{ Name = 'version 0286.123'; Find = '286.123.0.0'; Replace = '0286.123'; Expected = 'the product' }
            @{ Name = 'version 00286.000123.7'; Find = '286.123.0.0'; Replace = '00286.000123.7'; Expected = 'the product' }
            @{ Name = 'version 286.12.3.0'; Find = '286.123.0.0'; Replace = '286.12.3.0'; Expected = 'not the product' }
            @{ Name = 'version 286'; Find = '286.123.0.0'; Replace = '286'; Expected = 'not the product' }
            # Entries continued by a final backslash, strings over several lines.
            @{ Name = 'the provider continued on the next line'; Find = 'Provider    = %KV%'; Replace = "Provider    = \`n    %KV%"; Expected = 'the product' }
            @{ Name = 'the provider continued after a comment'; Find = 'Provider    = %KV%'; Replace = "Provider = \ ; the name follows`n%KV%"; Expected = 'the product' }
            @{ Name = 'a DriverVer split after its comma'; Find = '06/21/2006,286.123.0.0'; Replace = "06/21/2006,\`n286.123.0.0"; Expected = 'the product' }
            @{ Name = 'a DriverVer split with blanks about the backslash'; Find = '06/21/2006,286.123.0.0'; Replace = "06/21/2006, \  `n   286.123.0.0"; Expected = 'the product' }
            @{ Name = 'a [Strings] value continued'; Find = 'KV = "Kestrovan"'; Replace = "KV = Kestro\`nvan"; Expected = 'the product' }
            # A line with a quote left open is read as ending at its end and
            # as joined to the next line; a header starts a section.
            @{ Name = 'a quoted [Strings] value over two lines'; Find = 'KV = "Kestrovan"'; Replace = "KV = `"Imaging by`nKestrovan`""; Expected = 'the product' }
            @{ Name = 'the provider after a quote left open'; Find = 'Provider    = %KV%'; Replace = "Model = 12`" wide`nProvider = %KV%"; Expected = 'the product' }
            @{ Name = 'a quoted [Version] value over lines that look like a section'; Find = 'Signature   = "$Windows NT$"'; Replace = "Signature = `"`$Windows NT`$`n[Install]`n`""; Expected = 'the product' }
            # Joined only inside the string: up to the line that closes it,
            # "" an escaped quote.
            @{ Name = 'a wrapped string''s closing line before an entry naming Kestrovan'; Find = 'KV = "Kestrovan"'; Replace = "KV = `"Imaging Products`nof Contoso Ltd.`"`nLegacy = `"Kestrovan`""; Expected = 'not the product' }
            @{ Name = 'a provider wrapped over two lines before DriverVer'; Find = 'Provider    = %KV%'; Replace = "Provider = `"Kestro`nvan Imaging`""; Expected = 'the product' }
            @{ Name = 'a wrapped string whose first line holds escaped quotes'; Find = 'KV = "Kestrovan"'; Replace = "KV = `"`"`"The`"`" Kestro`nvan`""; Expected = 'the product' }
            # Blanks: any whitespace but a line end.
            @{ Name = 'a form feed before [Version]'; Find = '[Version]'; Replace = "`f[Version]"; Expected = 'the product' }
            @{ Name = 'a vertical tab before a key'; Find = 'Provider    = %KV%'; Replace = "`vProvider = %KV%"; Expected = 'the product' }
            @{ Name = 'a form feed before ='; Find = 'Provider    = %KV%'; Replace = "Provider`f= %KV%"; Expected = 'the product' }
            @{ Name = 'a no-break space before ='; Find = 'KV = "Kestrovan"'; Replace = "KV$([char]0xA0)= `"Kestrovan`""; Expected = 'the product' }
            @{ Name = 'an ideographic space before ='; Find = 'Provider    = %KV%'; Replace = "Provider$([char]0x3000)= %KV%"; Expected = 'the product' }
            @{ Name = 'a form feed before a continued line'; Find = 'Provider    = %KV%'; Replace = "Provider = \`f`n`v%KV%"; Expected = 'the product' }
            @{ Name = 'the [Strings] header after a line ending in a backslash'; Find = '[Strings]'; Replace = "[SourceDisksNames]`n1 = %Disk%,,,C:\Drivers\`n[Strings]"; Expected = 'the product' }
            # A key given more than once, and [Version] twice: the first and
            # the last value count, and nothing between.
            @{ Name = 'DriverVer three times, the product''s in the middle'; Find = 'DriverVer   = 06/21/2006,286.123.0.0'; Replace = "DriverVer = 01/01/2001,1.0.0.0`nDriverVer = 06/21/2006,286.123.0.0`nDriverVer = 01/01/2001,1.0.0.0"; Expected = 'not the product' }
            @{ Name = 'Provider three times, the product''s in the middle'; Find = 'Provider    = %KV%'; Replace = "Provider = Contoso`nProvider = %KV%`nProvider = Contoso"; Expected = 'not the product' }
            @{ Name = 'Provider three times, the product''s last'; Find = 'Provider    = %KV%'; Replace = "Provider = Contoso`nProvider = Fabrikam`nProvider = %KV%"; Expected = 'the product' }
            @{ Name = 'DriverVer twice, the product''s second'; Find = 'DriverVer   = 06/21/2006,286.123.0.0'; Replace = "DriverVer = 01/01/2001,1.0.0.0`nDriverVer = 06/21/2006,286.123.0.0"; Expected = 'the product' }
            @{ Name = 'DriverVer twice, the product''s first'; Find = 'DriverVer   = 06/21/2006,286.123.0.0'; Replace = "DriverVer = 06/21/2006,286.123.0.0`nDriverVer = 01/01/2001,1.0.0.0"; Expected = 'the product' }
            @{ Name = 'Provider twice, the product''s first'; Find = 'Provider    = %KV%'; Replace = "Provider = %KV%`nProvider = Contoso"; Expected = 'the product' }
            # A key defined more than once in one strings section: the first
            # and the last definition count.
            @{ Name = 'the provider''s key defined three times in [Strings], the product''s in the middle'; Find = 'KV = "Kestrovan"'; Replace = "KV = `"Contoso`"`nKV = `"Kestrovan`"`nKV = `"Contoso`""; Expected = 'not the product' }
            @{ Name = 'the provider''s key defined in two [Strings] sections, the product''s last'; Find = 'KV = "Kestrovan"'; Replace = "KV = `"Contoso`"`n[Install]`n[Strings]`nKV = `"Fabrikam`"`nKV = `"Kestrovan`""; Expected = 'the product' }
            @{ Name = 'the provider''s key defined twice in [Strings], the product''s second'; Find = 'KV = "Kestrovan"'; Replace = "KV = `"Contoso`"`nKV = `"Kestrovan`""; Expected = 'the product' }
            @{ Name = 'the provider''s key defined twice in [Strings], the product''s first'; Find = 'KV = "Kestrovan"'; Replace = "KV = `"Kestrovan`"`nKV = `"Contoso`""; Expected = 'the product' }
            @{ Name = 'two tokens of one localised section, one of them defined twice'; Find = 'Provider    = %KV%'; Replace = "Provider = %A%%B%`n[Strings.0407]`nA = Kestro`nB = x`nB = van`n[Version]"; Expected = 'the product' }
            @{ Name = 'Provider twice, the product''s second'; Find = 'Provider    = %KV%'; Replace = "Provider = Contoso`nProvider = %KV%"; Expected = 'the product' }
            @{ Name = 'the product''s DriverVer in a second [Version] section'; Find = "DriverVer   = 06/21/2006,286.123.0.0"; Replace = "DriverVer = 01/01/2001,1.0.0.0`n[Install]`n[Version]`nDriverVer = 06/21/2006,286.123.0.0"; Expected = 'the product' }
            # Tokens resolved in one strings section, else in [Strings].
            @{ Name = 'a token from a localised section beside one from [Strings]'; Find = "Provider    = %KV%"; Replace = "Provider = %A%%B%`n[Strings.0407]`nB = van`n[Strings]`nA = Kestro`nB = Contoso`n[Version]"; Expected = 'the product' }
            @{ Name = 'tokens from two localised sections only together'; Find = "Provider    = %KV%"; Replace = "Provider = %A%%B%`n[Strings.0407]`nA = Kestro`n[Strings.0409]`nB = van`n[Version]"; Expected = 'not the product' }
            # One strings section for all four fields.
            @{ Name = 'the provider from [Strings.0407], the version only from [Strings]'; Find = 'DriverVer   = 06/21/2006,286.123.0.0'; Replace = "DriverVer = %DV%`n[Strings.0407]`nKV = Kestrovan`nDV = `"01/01/2020,1.0.0.0`"`n[Version]"; Expected = 'not the product'
                Also = { $text.Replace('KV = "Kestrovan"', "KV = `"Contoso`"`nDV = `"06/21/2006,286.123.0.0`"") } }
            @{ Name = 'the provider and the version from [Strings.0407]'; Find = 'DriverVer   = 06/21/2006,286.123.0.0'; Replace = "DriverVer = %DV%`n[Strings.0407]`nKV = Kestrovan`nDV = `"06/21/2006,286.123.0.0`"`n[Version]"; Expected = 'the product'
                Also = { $text.Replace('KV = "Kestrovan"', "KV = `"Contoso`"`nDV = `"01/01/2020,1.0.0.0`"") } }
            # Only [Strings] and [Strings.<hexadecimal language ID>].
            @{ Name = 'the provider only in [Strings.OEM]'; Find = '[Strings]'; Replace = '[Strings.OEM]'; Expected = 'not the product' }
            @{ Name = 'the provider only in [Strings.0407x]'; Find = '[Strings]'; Replace = '[Strings.0407x]'; Expected = 'not the product' }
            @{ Name = 'the provider only in [Strings.0C0A], its language ID in capitals'; Find = '[Strings]'; Replace = '[Strings.0C0A]'; Expected = 'the product' }
            @{ Name = 'the provider only in [Strings.0007], a primary language with a neutral sublanguage'; Find = '[Strings]'; Replace = '[Strings.0007]'; Expected = 'the product' }
            @{ Name = 'a token that only a localised section defines, without [Strings]'; Find = '[Strings]'; Replace = "[Strings.0804]`nKestrovan = Contoso`n[Install]"; Expected = 'the product'
                Also = { $text.Replace('%KV%', '%Kestrovan%') } }
            @{ Name = 'a comment ending in a backslash continues nothing'; Find = 'Provider    = %KV%'; Replace = "; the provider \`nProvider = %KV%"; Expected = 'the product' }
            @{ Name = 'a backslash inside quotes continues nothing'; Find = 'Provider    = %KV%'; Replace = "Provider = `"Contoso\`"`n%KV%"; Expected = 'not the product' }
            # %strkey% tokens
            @{ Name = 'a semicolon inside a token'; Find = 'Provider    = %KV%'; Replace = "Provider = %KV;1%`n[Strings.0409]`n`"KV;1`" = `"Kestrovan`"`n[Version]"; Expected = 'the product' }
            @{ Name = 'a semicolon inside a token before a continuation'; Find = '06/21/2006,286.123.0.0'; Replace = "%DATE;1%,\`n286.123.0.0`n[Strings.0409]`n`"DATE;1`" = 06/21/2006`n[Version]"; Expected = 'the product' }
            @{ Name = 'a token whose name holds %%'; Find = 'Provider    = %KV%'; Replace = "Provider = %K%%V%`n[Strings.0409]`nK%%V = `"Kestrovan`"`n[Version]"; Expected = 'the product' }
            @{ Name = 'two tokens side by side'; Find = 'Provider    = %KV%'; Replace = "Provider = %A%%B%`n[Strings.0409]`nA = Kestro`nB = van`n[Version]"; Expected = 'the product' }
            @{ Name = 'a lone percent sign before a comment'; Find = 'KV = "Kestrovan"'; Replace = 'KV = Contoso 5% ; was Kestrovan%'; Expected = 'not the product' }
            # Providers
            @{ Name = 'the provider quoted in place'; Find = '%KV%'; Replace = '"Kestrovan Imaging Co."'; Expected = 'the product' }
            @{ Name = 'the provider unquoted in place'; Find = '%KV%'; Replace = 'Kestrovan'; Expected = 'the product' }
            @{ Name = 'the provider in upper case'; Find = 'KV = "Kestrovan"'; Replace = 'KV = "KESTROVAN"'; Expected = 'not the product' }
            @{ Name = 'the provider in lower case'; Find = 'KV = "Kestrovan"'; Replace = 'KV = "kestrovan"'; Expected = 'not the product' }
            @{ Name = 'another maker, the product named in a comment'; Find = 'KV = "Kestrovan"'; Replace = 'KV = "Contoso" ; was Kestrovan'; Expected = 'not the product' }
            @{ Name = 'the provider line commented out'; Find = 'Provider    = %KV%'; Replace = "Provider = Contoso`n;Provider = Kestrovan"; Expected = 'not the product' }
            @{ Name = 'a semicolon inside quotes'; Find = 'KV = "Kestrovan"'; Replace = 'KV = "Contoso; Kestrovan"'; Expected = 'the product' }
            @{ Name = 'a quote inside quotes'; Find = 'KV = "Kestrovan"'; Replace = 'KV = "Kestrovan ""KV"" Imaging"'; Expected = 'the product' }
            @{ Name = 'a token in other case'; Find = 'KV = "Kestrovan"'; Replace = 'kv = "Kestrovan"'; Expected = 'the product' }
            @{ Name = 'a token defined nowhere'; Find = 'KV = "Kestrovan"'; Replace = 'KX = "Kestrovan"'; Expected = 'not the product' }
            @{ Name = 'the provider only in a German strings section'; Find = '[Strings]'; Replace = '[Strings.0407]'; Expected = 'the product' }
            @{ Name = 'another provider in [Strings], Kestrovan in a localised one'; Find = 'KV = "Kestrovan"'; Replace = "KV = `"Contoso`"`n[Strings.0411]`nKV = `"Kestrovan`""; Expected = 'the product' }
            # Classes
            @{ Name = 'a Kestrovan scanner package'; Find = "Class       = Printer`nClassGuid   = {4D36E979-E325-11CE-BFC1-08002BE10318}"; Replace = "Class = Image`nClassGuid = {6bdd1fc6-810f-11d0-bec7-08002be2092f}"; Expected = 'not the product' }
            @{ Name = 'printer GUID in lower case'; Find = '{4D36E979-E325-11CE-BFC1-08002BE10318}'; Replace = '{4d36e979-e325-11ce-bfc1-08002be10318}'; Expected = 'the product' }
            @{ Name = 'class Printer without a GUID'; Find = "ClassGuid   = {4D36E979-E325-11CE-BFC1-08002BE10318}`n"; Replace = ''; Expected = 'the product' }
            @{ Name = 'class printer in lower case without a GUID'; Find = "Class       = Printer`nClassGuid   = {4D36E979-E325-11CE-BFC1-08002BE10318}"; Replace = 'Class = printer'; Expected = 'the product' }
            @{ Name = 'the printer GUID under another class name'; Find = 'Class       = Printer'; Replace = 'Class = Printers'; Expected = 'the product' }
            @{ Name = 'class Printer with another GUID'; Find = '{4D36E979-E325-11CE-BFC1-08002BE10318}'; Replace = '{6bdd1fc6-810f-11d0-bec7-08002be2092f}'; Expected = 'not the product' }
            # Sections
            @{ Name = 'section names in other case'; Find = '[Version]'; Replace = '[VERSION]'; Expected = 'the product' }
            @{ Name = 'key names in other case'; Find = 'Provider    = %KV%'; Replace = 'PROVIDER=%KV%'; Expected = 'the product' }
            @{ Name = 'the markers outside [Version]'; Find = '[Version]'; Replace = '[Install]'; Expected = 'not the product' }
        ) {
            $text = $ProductInf.Replace($Find, $Replace)
            if ($Find -cne $Replace) { $text | Should -Not -BeExactly $ProductInf -Because 'the row must change the INF' }
            if ($_['Also']) { $text = & $Also }
            # Every reading, as Find-Package makes them of a published file.
            $script:FakeMachine = New-FakeMachine
            $FakeMachine.Infs.Clear()
            Add-FakeInf $FakeMachine 'oem7.inf' $text
            Use-FakeMachine
            @(Find-Package).Count | Should -Be ([int] ($Expected -eq 'the product'))
        }

        It 'a printer package of the provider with the version <Version> fails the check' -ForEach @(
            @{ Version = '286.123a.0.0' }
            @{ Version = '286.123.0.0.0' }
            @{ Version = '286.65535.0.0' }
            @{ Version = '286..0.0' }
            @{ Version = '286.123.0.0 beta' }
            @{ Version = '286,123' }
        ) {
            $text = $ProductInf.Replace('06/21/2006,286.123.0.0', "06/21/2006,$Version")
            if ($Version -eq '286,123') { $text = $ProductInf.Replace('06/21/2006,286.123.0.0', "06/21/2006,`"$Version`"") }
            { Test-AnyReading $text } | Should -Throw "its DriverVer version '$Version' cannot be read as a version"
        }

        It 'the same version is no failure where <Name>' -ForEach @(
            @{ Name = 'the provider is another maker'; Find = 'KV = "Kestrovan"'; Replace = 'KV = "Contoso"' }
            @{ Name = 'the package is a scanner''s'; Find = '{4D36E979-E325-11CE-BFC1-08002BE10318}'; Replace = '{6bdd1fc6-810f-11d0-bec7-08002be2092f}' }
            @{ Name = 'another language''s version is the product''s'; Find = 'DriverVer   = 06/21/2006,286.x'; Replace = "DriverVer = %DV%`n[Strings.0409]`nDV = `"06/21/2006,286.123.0.0`"`n[Strings.0407]`nDV = `"06/21/2006,286.x`"`n[Version]" }
        ) {
            $text = $ProductInf.Replace('06/21/2006,286.123.0.0', '06/21/2006,286.x').Replace($Find, $Replace)
            $text | Should -Not -BeExactly $ProductInf.Replace('06/21/2006,286.123.0.0', '06/21/2006,286.x')
            Test-AnyReading $text | Should -Be ($Name -like 'another language*')
        }

        It 'reads <Shape>, the costliest shape of its kind, as the product''s (scripts/bench.sh detection times it)' -ForEach @(
            @{ Shape = 'tokens'; Problem = $true }
            @{ Shape = 'driverver'; Problem = $true }
            @{ Shape = 'repeated'; Problem = $false }
        ) {
            $text = (New-LargeInf $Shape).Replace("`r`n", "`n")
            Test-AnyReading $text | Should -BeTrue
            [bool] @(Get-InfVersionInfo $text | Where-Object Problem).Count | Should -Be $Problem
        }

        It 'another maker''s printer package is not the product' {
            Test-AnyReading $OtherMakerInf | Should -BeFalse
        }

        It 'reads CR LF, LF and CR line ends alike' {
            $script:FakeMachine = New-FakeMachine
            Use-FakeMachine
            foreach ($end in @("`r`n", "`n", "`r")) {
                Add-FakeInf $FakeMachine 'oem1.inf' $ProductInf.Replace("`r`n", "`n").Replace("`n", $end)
                @(Find-Package | ForEach-Object Line) | Should -Be @('package oem1.inf (provider Kestrovan, version 286.123.0.0)') -Because "line ends $([int[]][char[]]$end)"
            }
        }
    }
}

Describe 'The streams' {
    BeforeDiscovery { $Removed = @{ Verdict = 'Removed' } }
    BeforeEach {
        $script:FakeMachine = New-FakeMachine
        Use-FakeMachine
    }

    It 'takes the one outcome among <Name>: <Verdict>' -ForEach @(
        @{ Name = 'nothing else'; Records = @(, $Removed); Verdict = 'Removed' }
        @{ Name = 'verbose and debug records'; Verdict = 'Removed'; Records = @(
                [System.Management.Automation.VerboseRecord]::new('v'), $Removed, [System.Management.Automation.DebugRecord]::new('d')) }
        @{ Name = 'a warning'; Records = @([System.Management.Automation.WarningRecord]::new('w'), $Removed); Verdict = 'Failed' }
        @{ Name = 'a line of text'; Records = @($Removed, 'line'); Verdict = 'Failed' }
        @{ Name = 'a number'; Records = @(0, $Removed); Verdict = 'Failed' }
        @{ Name = 'host output'; Records = @([System.Management.Automation.InformationRecord]::new('hello', 'Write-Host'), $Removed); Verdict = 'Failed' }
        @{ Name = 'an error record'; Verdict = 'Failed'; Records = @(
                [System.Management.Automation.ErrorRecord]::new([Exception]::new('e'), 'id', 'NotSpecified', $null), $Removed) }
        @{ Name = 'a second outcome'; Records = @($Removed, @{ Verdict = 'Removed' }); Verdict = 'Failed' }
        @{ Name = 'no outcome at all'; Records = @(); Verdict = 'Failed' }
    ) {
        (Select-DetectionOutcome $Records).Verdict | Should -Be $Verdict
    }

    It 'fails the check when a read writes a warning (<Where>)' -ForEach @(
        @{ Where = 'registry' }
        @{ Where = 'driver store' }
    ) {
        if ($Where -eq 'registry') { Mock Get-MachineValue { Write-Warning 'value being rewritten'; Read-FakeValue $Path $Name } }
        else { Mock Get-PublishedInfPath { Write-Warning 'folder being rebuilt'; Read-FakeInfPath } }
        Add-FakeQueue $FakeMachine 'Hallway' 'String' 'Contoso Universal PCL6'

        $outcome = Select-DetectionOutcome @(Get-DetectionOutcome *>&1)
        $outcome.Verdict | Should -Be 'Failed'
        $outcome.Reason | Should -BeLike 'it wrote output of its own during the check (a warning: *)'
    }

    It 'turns <Outcome.Verdict> into exit code and streams' -ForEach @(
        @{ Outcome = @{ Verdict = 'Removed' }; ExitCode = 0; Output = 'Kestrovan RX3617LQ PCL removed'; Verbose = @(); Error = $null }
        @{ Outcome = @{ Verdict = 'Left'; Left = @('a', 'b') }; ExitCode = 0; Output = $null; Verbose = @('left: a', 'left: b'); Error = $null }
        @{ Outcome = @{ Verdict = 'Failed'; Reason = 'r' }; ExitCode = 1; Output = $null; Verbose = @(); Error = 'Test-KestrovanRemoved: the check failed: r' }
    ) {
        $result = ConvertTo-DetectionResult $Outcome
        $result.ExitCode | Should -Be $ExitCode
        $result.Output | Should -Be $Output
        $result.Verbose | Should -Be $Verbose
        $result.Error | Should -Be $Error
    }
}

Describe 'The script file, run by PowerShell' {
    BeforeAll {
        # The project's own PowerShell, else the one on PATH.
        $pwsh = Join-Path $PSScriptRoot '../../.tools/pwsh/pwsh'
        if (-not (Test-Path -LiteralPath $pwsh)) { $pwsh = (Get-Command pwsh -CommandType Application -ErrorAction Stop)[0].Source }
        $harness = Join-Path $PSScriptRoot 'harness.ps1'

        # Runs pwsh with the given arguments and returns its exit code and
        # both streams as they came (line ends normalised to LF).
        function Invoke-Pwsh([string[]] $Arguments) {
            $start = [System.Diagnostics.ProcessStartInfo]::new($pwsh)
            foreach ($argument in @('-NoProfile', '-NonInteractive') + $Arguments) { $start.ArgumentList.Add($argument) }
            $start.RedirectStandardOutput = $true
            $start.RedirectStandardError = $true
            $start.UseShellExecute = $false
            $start.Environment['NO_COLOR'] = '1'
            $process = [System.Diagnostics.Process]::Start($start)
            $stderr = $process.StandardError.ReadToEndAsync()
            $stdout = $process.StandardOutput.ReadToEnd()
            $process.WaitForExit()
            return @{
                ExitCode = $process.ExitCode
                Stdout   = $stdout.Replace("`r`n", "`n")
                Stderr   = $stderr.Result.Replace("`r`n", "`n")
            }
        }
    }

    It 'fails the check where there is no registry (Linux)<Switch>' -ForEach @(
        @{ Switch = '' }
        @{ Switch = ' -Verbose' }
    ) {
        $run = Invoke-Pwsh (@('-File', $ScriptPath) + @($Switch.Trim() | Where-Object { $_ }))
        $run.ExitCode | Should -Be 1
        $run.Stdout | Should -BeExactly ''
        $run.Stderr | Should -Match '^Test-KestrovanRemoved: the check failed: .*Registry.*\n$'
    }

    It 'finds the product''s file in capitals, published as OEM7.INF, in a process started under tr-TR' {
        # Under tr-TR a capital I does not match i case-insensitively, unless
        # the reading is culture-free. Linux has no ANSI code page: 1252.
        $inf = Join-Path $TestDrive 'Turkish/INF'
        New-Item -ItemType Directory -Path $inf -Force | Out-Null
        [System.IO.File]::WriteAllText((Join-Path $inf 'OEM7.INF'), $ProductInfInCapitals.Replace("`n", "`r`n"))
        $start = [System.Diagnostics.ProcessStartInfo]::new($pwsh)
        foreach ($argument in '-NoProfile', '-NonInteractive', '-Command', "`$culture = [cultureinfo]::CurrentCulture.Name; . '$ScriptPath'; function Get-AnsiCodePage { 1252 }; `$env:windir = '$(Split-Path $inf)'; `"culture `$culture`"; Find-Package | ForEach-Object { `"`$(`$_.Line) `$(`$_.Documented)`" }") {
            $start.ArgumentList.Add($argument)
        }
        $start.RedirectStandardOutput = $true
        $start.UseShellExecute = $false
        $start.Environment['LC_ALL'] = 'tr_TR.UTF-8'
        $process = [System.Diagnostics.Process]::Start($start)
        $stdout = $process.StandardOutput.ReadToEnd()
        $process.WaitForExit()
        $stdout.Replace("`r`n", "`n") | Should -BeExactly "culture tr-TR`npackage OEM7.INF (provider Kestrovan, version 286.123.0.0) True`n"
    }

    It 'fails the check in Constrained Language Mode, with the reason on standard error' {
        $run = Invoke-Pwsh @('-Command',
            "`$ExecutionContext.SessionState.LanguageMode = 'ConstrainedLanguage'; & '$ScriptPath'; exit `$LASTEXITCODE")
        $run.ExitCode | Should -Be 1
        $run.Stdout | Should -BeExactly ''
        ($run.Stderr -replace '[\s|]+', ' ') | Should -Match ('Test-KestrovanRemoved: the check failed: it runs in ' +
            'ConstrainedLanguage mode, .* sign it with a certificate that the policy trusts, so that it runs in Full Language mode')
    }

    It 'dot-sourced, runs nothing' {
        $run = Invoke-Pwsh @('-Command', ". '$ScriptPath'; 'loaded'; exit 7")
        $run.ExitCode | Should -Be 7
        $run.Stdout | Should -BeExactly "loaded`n"
        $run.Stderr | Should -BeExactly ''
    }

    It 'through the harness, <Scenario><Switch>: exit <ExitCode>' -ForEach @(
        @{ Scenario = 'removed'; Switch = ''; ExitCode = 0; Stdout = "Kestrovan RX3617LQ PCL removed`n"; Stderr = '' }
        @{ Scenario = 'removed'; Switch = ' -Verbose'; ExitCode = 0; Stdout = "Kestrovan RX3617LQ PCL removed`n"; Stderr = '' }
        @{ Scenario = 'left'; Switch = ''; ExitCode = 0; Stdout = ''; Stderr = '' }
        @{ Scenario = 'left'; Switch = ' -Verbose'; ExitCode = 0
            Stdout = "VERBOSE: left: queue 'Office' uses the driver`n" +
                "VERBOSE: left: driver key HKLM\SYSTEM\CurrentControlSet\Control\Print\Environments\Windows x64\Drivers\Version-3\Kestrovan RX3617LQ PCL`n" +
                "VERBOSE: left: package oem7.inf (provider Kestrovan, version 286.123.0.0)`n"
            Stderr = '' }
        @{ Scenario = 'failed'; Switch = ''; ExitCode = 1; Stdout = ''
            Stderr = "Test-KestrovanRemoved: the check failed: the registry key HKLM\SYSTEM\CurrentControlSet\Control\Print\Environments does not exist`n" }
        @{ Scenario = 'failed'; Switch = ' -Verbose'; ExitCode = 1; Stdout = ''
            Stderr = "Test-KestrovanRemoved: the check failed: the registry key HKLM\SYSTEM\CurrentControlSet\Control\Print\Environments does not exist`n" }
        @{ Scenario = 'warning'; Switch = ''; ExitCode = 1; Stdout = ''
            Stderr = "Test-KestrovanRemoved: the check failed: it wrote output of its own during the check (a warning: the INF folder is being rebuilt)`n" }
        @{ Scenario = 'warning'; Switch = ' -Verbose'; ExitCode = 1; Stdout = ''
            Stderr = "Test-KestrovanRemoved: the check failed: it wrote output of its own during the check (a warning: the INF folder is being rebuilt)`n" }
        @{ Scenario = 'stray'; Switch = ''; ExitCode = 1; Stdout = ''
            Stderr = "Test-KestrovanRemoved: the check failed: it wrote output of its own during the check (a stray line)`n" }
        @{ Scenario = 'language-mode'; Switch = ''; ExitCode = 1; Stdout = ''
            Stderr = "Test-KestrovanRemoved: the check failed: the language mode cannot be read`n" }
    ) {
        $run = Invoke-Pwsh (@('-File', $harness, '-Scenario', $Scenario) + @($Switch.Trim() | Where-Object { $_ }))
        $run.ExitCode | Should -Be $ExitCode
        $run.Stdout | Should -BeExactly $Stdout
        $run.Stderr | Should -BeExactly $Stderr
    }

    It 'through the harness, <Scenario><Switch> under a caller''s $VerbosePreference = ''Continue'': <What>' -ForEach @(
        @{ Scenario = 'left'; Switch = ''; What = 'nothing on standard output'; Stdout = '' }
        @{ Scenario = 'left'; Switch = ' -Verbose:$false'; What = 'nothing on standard output'; Stdout = '' }
        @{ Scenario = 'removed'; Switch = ''; What = 'the one line'; Stdout = "Kestrovan RX3617LQ PCL removed`n" }
        @{ Scenario = 'left'; Switch = ' -Verbose'; What = 'the left lines, as asked'
            Stdout = "VERBOSE: left: queue 'Office' uses the driver`n" +
                "VERBOSE: left: driver key HKLM\SYSTEM\CurrentControlSet\Control\Print\Environments\Windows x64\Drivers\Version-3\Kestrovan RX3617LQ PCL`n" +
                "VERBOSE: left: package oem7.inf (provider Kestrovan, version 286.123.0.0)`n" }
    ) {
        # As a profile, or an engine's session that runs the script in its
        # own, would leave it.
        $run = Invoke-Pwsh @('-Command',
            "`$VerbosePreference = 'Continue'; & '$harness' -Scenario $Scenario$Switch; exit `$LASTEXITCODE")
        $run.ExitCode | Should -Be 0
        $run.Stdout | Should -BeExactly $Stdout
        $run.Stderr | Should -BeExactly ''
    }
}
