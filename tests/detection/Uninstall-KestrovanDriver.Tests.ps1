# The install script where Wine cannot reach, or where a mocked check shows
# a case more plainly (tests/detection/wine/Install.Tests.ps1 runs it on a
# Win32 registry and file system, with the stand-ins):
#   - which tool paths it runs for the host's bitness, and Windows
#     PowerShell 5.1's taskkill command line (by its command line only: it
#     is not run here, and Wine's taskkill has no /T);
#   - what it finishes, read from the fields of the check's result (never
#     from its display lines), in which order, and what it keeps and why;
#   - the Spooler restart, with service objects that stand in for
#     ServiceController (not run here on a real service);
#   - a program's time limit, its output streamed into the log byte for
#     byte, its process tree ended, and pipes a process it started holds;
#     the run's limit;
#   - the log: its header, appending, rotation, reparse points (symbolic
#     links here; a junction and the log folder's ACL are not run here), a
#     full disk (/dev/full) when it is written or closed;
#   - the language mode it refuses, and that dot-sourcing runs nothing.
# Real processes run where the time limit and the pipes matter: a small
# shell script stands in for kestrovan-uninstall.exe; the tools after it
# (rundll32, pnputil) are recorded by a mock of Invoke-Tool.

BeforeDiscovery {
    . (Join-Path $PSScriptRoot 'InstallOutcomes.ps1')
}

BeforeAll {
    $Deploy = [System.IO.Path]::GetFullPath((Join-Path $PSScriptRoot '../../deploy'))
    $ScriptPath = Join-Path $Deploy 'Uninstall-KestrovanDriver.ps1'
    . $ScriptPath
    . (Join-Path $Deploy 'Test-KestrovanRemoved.ps1')

    . (Join-Path $PSScriptRoot 'InstallOutcomes.ps1')

    $script:Events = [System.Collections.Generic.List[string]]::new()
    # A service as ServiceController shows it: Stop() stops the services
    # that depend on it first, as .NET documents.
    function New-Service([string] $Name, [string] $Status = 'Running', [string] $StartType = 'Automatic', [object[]] $Dependents = @(), [switch] $FailStart, [switch] $FailStop) {
        $service = [pscustomobject] @{ ServiceName = $Name; Status = $Status; StartType = $StartType; DependentServices = $Dependents; FailStart = [bool] $FailStart; FailStop = [bool] $FailStop }
        $service | Add-Member ScriptMethod Stop {
            foreach ($d in $this.DependentServices) { if ($d.Status -eq 'Running') { $d.Stop() } }
            if ($this.FailStop) { throw "$($this.ServiceName) did not stop" }
            $script:Events.Add("stop $($this.ServiceName)")
            $this.Status = 'Stopped'
        }
        $service | Add-Member ScriptMethod Start { if ($this.FailStart) { throw "$($this.ServiceName) did not start" }; $script:Events.Add("start $($this.ServiceName)"); $this.Status = 'Running' }
        $service | Add-Member ScriptMethod WaitForStatus { param($Status, $Timeout) if ("$($this.Status)" -ne "$Status") { throw "timed out waiting for $Status" } }
        $service | Add-Member ScriptMethod Refresh { }
        $service
    }

    # A content folder: the detection script beside a shell script in the
    # program's place, which runs $Body.
    function New-ContentFolder([string] $Body = 'echo "the program''s report"') {
        $folder = Join-Path $TestDrive "content-$([guid]::NewGuid().ToString('N').Substring(0, 8))"
        New-Item -ItemType Directory -Path $folder | Out-Null
        Copy-Item -LiteralPath (Join-Path $Deploy 'Test-KestrovanRemoved.ps1') -Destination $folder
        $program = Join-Path $folder 'kestrovan-uninstall.exe'
        [System.IO.File]::WriteAllText($program, "#!/bin/sh`n$Body`n")
        & chmod 755 $program
        $folder
    }

    # Whether a process runs (a zombie does not count), waiting a little for
    # one that was just ended to go.
    function Test-ProcessRunning([int] $Id) {
        for ($i = 0; $i -lt 20; $i++) {
            $stat = "/proc/$Id/stat"
            if (-not (Test-Path -LiteralPath $stat)) { return $false }
            $fields = try { (Get-Content -LiteralPath $stat -Raw) -replace '^.*\) ' } catch { 'gone' }
            $state = $fields.Substring(0, 1)
            if ($state -eq 'Z' -or $state -eq 'g') { return $false }
            Start-Sleep -Milliseconds 100
        }
        $true
    }

    # One run of Invoke-Main: the check gives $Outcomes in turn (the last one
    # again once they run out; -RealCheck: the detection script's own), the
    # program is the content folder's, and the tools after it are recorded
    # and passed to $OnTool, each exiting with the code of the first pattern
    # in $ToolCodes that its arguments match (else 0).
    # @{ Code; Log (text); LogBytes; Errors (standard error lines); Calls }.
    function Invoke-Run {
        param(
            [object[]] $Outcomes = @($Removed),
            [string] $Folder = (New-ContentFolder),
            [string] $Log = (Join-Path $TestDrive "run-$([guid]::NewGuid().ToString('N').Substring(0, 8)).log"),
            [System.Collections.Specialized.OrderedDictionary] $ToolCodes = [ordered]@{},
            [int] $ToolLimit = 600,
            [int] $RunLimit = 2400,
            [object[]] $Drivers = @(),
            [scriptblock] $OnTool,
            [switch] $RealCheck
        )
        $script:Outcomes = $Outcomes
        $script:OutcomeIndex = 0
        $script:Folder = $Folder
        $script:ToolCodes = $ToolCodes
        $script:Calls = [System.Collections.Generic.List[string]]::new()
        $script:Errors = [System.Collections.Generic.List[string]]::new()
        Mock Get-ContentFolder { $script:Folder }
        if (-not $RealCheck) {
            Mock Get-DetectionOutcome {
                $outcome = $script:Outcomes[[Math]::Min($script:OutcomeIndex, $script:Outcomes.Count - 1)]
                $script:OutcomeIndex++
                $outcome
            }
        }
        $script:OnTool = $OnTool
        Mock Invoke-Tool -ParameterFilter { $Path -notlike '*kestrovan-uninstall.exe' } {
            $script:Calls.Add("`"$Path`" $Arguments")
            if ($script:OnTool) { & $script:OnTool $Arguments }
            $code = 0
            foreach ($pattern in $script:ToolCodes.Keys) { if ($Arguments -like $pattern) { $code = $script:ToolCodes[$pattern]; break } }
            @{ Started = $true; ExitCode = $code; Error = [byte[]] @(); TimedOut = $false; Stop = $null; Held = $false }
        }
        Mock Write-StandardError { $script:Errors.Add($Line) }
        $script:Drivers = $Drivers
        Mock Get-OtherPrinterDriver { if ($script:Drivers -contains 'throw') { throw 'no registry here' }; $script:Drivers }
        $code = Invoke-Main $Log $ToolLimit $RunLimit
        $bytes = [byte[]] @()
        if ($Log -notlike '/dev/*' -and (Test-Path -LiteralPath $Log -PathType Leaf) -and -not (Get-Item -LiteralPath $Log -Force).LinkType) {
            $bytes = [System.IO.File]::ReadAllBytes($Log)
        }
        @{ Code = $code; LogPath = $Log; LogBytes = $bytes; Log = [System.Text.Encoding]::UTF8.GetString($bytes); Errors = @($script:Errors); Calls = @($script:Calls) }
    }

    # The log's lines after its header.
    function Get-LogLine([hashtable] $Run) { @($Run.Log -split '\r?\n' | Select-Object -Skip 1 | Where-Object { $_ }) }

    $Windir = Join-Path $TestDrive 'windows'
    New-Item -ItemType Directory -Path (Join-Path $Windir 'INF') -Force | Out-Null
    $SavedWindir = $env:windir
    $env:windir = $Windir
    $Rundll32 = "$Windir\System32\rundll32.exe"
    $Pnputil = "$Windir\System32\pnputil.exe"
}

AfterAll { $env:windir = $SavedWindir }

Describe 'The system tools that the install script runs' {
    BeforeAll { $windir = $env:windir }
    AfterAll { $env:windir = $windir }

    It '<Tool>, <Process>: <Expected>' -ForEach @(
        @{ Tool = 'pnputil.exe'; Process = '64-bit PowerShell, or 32-bit Windows'; Wow64 = $false; Windir = 'C:\Windows'; Expected = 'C:\Windows\System32\pnputil.exe' }
        @{ Tool = 'pnputil.exe'; Process = '32-bit PowerShell on 64-bit Windows'; Wow64 = $true; Windir = 'C:\Windows'; Expected = 'C:\Windows\Sysnative\pnputil.exe' }
        @{ Tool = 'rundll32.exe'; Process = '32-bit PowerShell on 64-bit Windows, windir ending in a backslash'; Wow64 = $true; Windir = 'D:\WINNT\'; Expected = 'D:\WINNT\Sysnative\rundll32.exe' }
        @{ Tool = 'taskkill.exe'; Process = '64-bit PowerShell'; Wow64 = $false; Windir = 'C:\Windows'; Expected = 'C:\Windows\System32\taskkill.exe' }
    ) {
        Mock Test-Wow64Process { $Wow64 }
        $env:windir = $Windir
        Get-SystemToolPath $Tool | Should -BeExactly $Expected
    }

    It 'fails without windir, rather than run a tool found elsewhere; without a log, 23' {
        Mock Test-Wow64Process { $false }
        Mock Write-StandardError { $script:Errors.Add($Line) }
        $script:Errors = [System.Collections.Generic.List[string]]::new()
        $env:windir = $null
        { Get-SystemToolPath 'pnputil.exe' } | Should -Throw '*windir*'
        Invoke-Main '' 600 2400 | Should -Be 23
        @($script:Errors) | Should -BeExactly @('the log %windir%\Logs\Kestrovan\kestrovan-uninstall.log could not be written: the windir environment variable is not set')
    }

    It 'the default log is %windir%\Logs\Kestrovan\kestrovan-uninstall.log' {
        $env:windir = 'C:\WINDOWS\'
        Get-DefaultLogPath | Should -BeExactly 'C:\WINDOWS\Logs\Kestrovan\kestrovan-uninstall.log'
    }
}

Describe 'What the install script finishes, read from the check''s fields' {
    It 'queues: each one named in Queues, quietly through rundll32 by full path, whatever the display lines say' {
        $before = New-Left -Queues @('Annex', 'Büro 2') -Lines @("queue 'Hallway' uses the driver", 'package oem99.inf (provider Kestrovan, version 286.123.0.0)')
        $run = Invoke-Run @($before, $Removed, $Removed)
        $run.Calls | Should -BeExactly @(
            "`"$Rundll32`" printui.dll,PrintUIEntry /dl /n `"Annex`" /q"
            "`"$Rundll32`" printui.dll,PrintUIEntry /dl /n `"Büro 2`" /q")
        $run.Code | Should -Be 0
        Get-LogLine $run | Should -Contain 'check after the queues: removed'
    }

    It 'packages: each Name in Packages, deleted with pnputil /delete-driver and nothing more' {
        $before = New-Left -Packages @((New-Package 'oem7.inf'), (New-Package 'oem21.inf')) -Lines @('package oem99.inf (provider Kestrovan, version 286.123.0.0)')
        $run = Invoke-Run @($before, $Removed)
        $run.Calls | Should -BeExactly @("`"$Pnputil`" /delete-driver oem7.inf", "`"$Pnputil`" /delete-driver oem21.inf")
        $run.Code | Should -Be 0
    }

    It 'driver keys: after the Spooler''s restart, /dd with the environment and version of each key''s path; a key printui cannot name is left' {
        $spooler = New-Service 'Spooler'
        Mock Get-SpoolerService { $spooler }
        $before = New-Left -DriverKeys @($KeyX64, $KeyX86, $KeyArm) -Lines @("driver key HKLM\$($KeyX64.Replace('Version-3', 'Version-2'))")
        $after = New-Left -DriverKeys @($KeyArm)
        $run = Invoke-Run @($before, $after, $after)
        $run.Calls | Should -BeExactly @(
            "`"$Rundll32`" printui.dll,PrintUIEntry /dd /m `"$Product`" /h x64 /v `"Type 3 - User Mode`" /q"
            "`"$Rundll32`" printui.dll,PrintUIEntry /dd /m `"$Product`" /h x86 /v `"Type 2 - Kernel Mode`" /q")
        Get-LogLine $run | Should -Contain "not removed: driver key HKLM\$KeyArm, whose environment or version printui cannot name"
        $run.Code | Should -Be 20
    }

    It 'the order: <What>' -ForEach @(
        @{ What = 'a queue whose name printui cannot carry stays, and so do the driver keys and packages'
            Outcomes = @((New-Left -Queues @('say "hi"', 'ends in \', 'Annex') -DriverKeys @($KeyX64) -Packages @(New-Package 'oem7.inf')),
                (New-Left -Queues @('say "hi"', 'ends in \') -DriverKeys @($KeyX64) -Packages @(New-Package 'oem7.inf')))
            Calls = @("printui.dll,PrintUIEntry /dl /n `"Annex`" /q")
            Logged = @(
                "not removed: queue 'say `"hi`"': printui's command line cannot carry a name that holds `" or ends in \"
                "not removed: queue 'ends in \': printui's command line cannot carry a name that holds `" or ends in \"
                'not done: the driver keys, as a queue still uses the driver'
                'not done: the packages, as a queue or driver key is still there') }
        @{ What = 'a driver key that stays after /dd keeps the packages'
            Outcomes = @((New-Left -DriverKeys @($KeyX64) -Packages @(New-Package 'oem7.inf')))
            Calls = @("printui.dll,PrintUIEntry /dd /m `"$Product`" /h x64 /v `"Type 3 - User Mode`" /q")
            Logged = @('spooler: restarted', 'not done: the packages, as a queue or driver key is still there') }
        @{ What = 'queues, then the driver, then the packages, each after the check that follows the step before'
            Outcomes = @((New-Left -Queues @('Annex') -DriverKeys @($KeyX64) -Packages @(New-Package 'oem7.inf')),
                (New-Left -DriverKeys @($KeyX64) -Packages @(New-Package 'oem7.inf')), (New-Left -Packages @(New-Package 'oem7.inf')), $Removed)
            Calls = @("printui.dll,PrintUIEntry /dl /n `"Annex`" /q", "printui.dll,PrintUIEntry /dd /m `"$Product`" /h x64 /v `"Type 3 - User Mode`" /q",
                '/delete-driver oem7.inf')
            Logged = @('check before: left', 'check after the queues: left', 'check after the driver: left', 'check after: removed', 'result: removed (exit code 0)') }
    ) {
        Mock Get-SpoolerService { New-Service 'Spooler' }
        $run = Invoke-Run $Outcomes
        @($run.Calls | ForEach-Object { ($_ -split '" ', 2)[1] }) | Should -BeExactly $Calls
        $lines = Get-LogLine $run
        foreach ($line in $Logged) { $lines | Should -Contain $line }
        if ($Outcomes[-1].Verdict -eq 'Left') { $run.Code | Should -Be 20 }
    }

    It 'a published name that is not oemN.inf to its very end is not deleted: <Name>' -ForEach @(
        @{ Name = "oem7.inf`n" }
        @{ Name = 'oem7.inf /force' }
        @{ Name = '..\oem7.inf' }
    ) {
        $run = Invoke-Run @((New-Left -Packages @(New-Package $Name)))
        $run.Calls | Should -BeNullOrEmpty
        $run.Log.Contains("`r`nnot deleted: '$Name' is not a published name oem<N>.inf`r`n") | Should -BeTrue
        $run.Code | Should -Be 20
    }

    It 'a result of <What>: the check failed, exit 21, nothing finished' -ForEach @(
        @{ What = "'Left' without the fields (a detection script of another release)"; Outcome = @{ Verdict = 'Left'; Left = @('package oem7.inf (provider Kestrovan, version 286.123.0.0)') }
            Reason = 'the check failed: its result has no Queues, DriverKeys, Packages (Test-KestrovanRemoved.ps1 of another release?)' }
        @{ What = 'a package as a display line'; Outcome = (New-Left -Lines @() -Packages @('oem7.inf'))
            Reason = 'the check failed: its result names a package without a Name and Documented (Test-KestrovanRemoved.ps1 of another release?)' }
    ) {
        $run = Invoke-Run @($Outcome)
        $run.Code | Should -Be 21
        $run.Calls | Should -BeNullOrEmpty
        (Get-LogLine $run)[-1] | Should -BeExactly $Reason
        $run.Errors | Should -BeExactly @($Reason)
    }
}

Describe 'The detection script''s own result, on a fake machine, drives the install script' {
    BeforeAll {
        . (Join-Path $PSScriptRoot 'FakeMachine.ps1')
    }

    It 'the queue, then the driver, then the product''s package that the documented reading finds; one that only a joined reading finds is kept: 20' {
        $script:FakeMachine = New-FakeMachine
        Add-FakeQueue $script:FakeMachine 'Office' 'String' $ProductDriver
        Add-FakeDriverKey $script:FakeMachine 'Windows x64' 'Version-3'
        Add-FakeInf $script:FakeMachine 'oem7.inf' $ProductInf
        Add-FakeInf $script:FakeMachine 'oem9.inf' $ProductInf.Replace('KV = "Kestrovan"', "KV = `"Kestro`nvan`"")
        Use-FakeMachine
        Mock Get-SpoolerService { New-Service 'Spooler' }
        # What printui and pnputil would do to the machine.
        $onTool = {
            param([string] $Arguments)
            switch -Wildcard ($Arguments) {
                '*/dl /n "Office" /q' { Remove-FakeKey $script:FakeMachine "$PrintersPath\Office" }
                '*/dd /m * /h x64 /v "Type 3 - User Mode" /q' { Remove-FakeKey $script:FakeMachine "$EnvironmentsPath\Windows x64\Drivers\Version-3\$ProductDriver" }
                '/delete-driver oem*.inf' { $script:FakeMachine.Infs.Remove("$FakeInfFolder\$($Arguments -replace '^.* ')") }
            }
        }
        $run = Invoke-Run -RealCheck -OnTool $onTool -Drivers @()
        $run.Calls | Should -BeExactly @(
            "`"$Rundll32`" printui.dll,PrintUIEntry /dl /n `"Office`" /q"
            "`"$Rundll32`" printui.dll,PrintUIEntry /dd /m `"$ProductDriver`" /h x64 /v `"Type 3 - User Mode`" /q"
            "`"$Pnputil`" /delete-driver oem7.inf")
        $lines = Get-LogLine $run
        $lines | Should -Contain "kept: oem9.inf (only a reading outside Windows' documented rules for INF files calls it the product's)"
        $lines[-3..-1] | Should -BeExactly @('check after: left', 'left: package oem9.inf (provider Kestrovan, version 286.123.0.0)', 'result: left (exit code 20)')
        $run.Code | Should -Be 20
    }
}

Describe 'Packages the install script keeps' {
    BeforeAll {
        $Inf = [System.Text.Encoding]::ASCII.GetBytes("[Version]`r`nClass=Printer`r`nProvider=Kestrovan`r`nDriverVer=03/14/2025,286.123.0.0`r`n")
        [System.IO.File]::WriteAllBytes((Join-Path $Windir 'INF/oem7.inf'), $Inf)
        $Store = Join-Path $TestDrive 'FileRepository'
        New-Item -ItemType Directory -Path $Store -Force | Out-Null
        $Same = Join-Path $Store 'same.inf'
        [System.IO.File]::WriteAllBytes($Same, $Inf)
        $OneByte = Join-Path $Store 'onebyte.inf'
        [System.IO.File]::WriteAllBytes($OneByte, [byte[]] ($Inf[0..($Inf.Length - 2)] + 0x31))
    }

    It '<What>' -ForEach @(
        @{ What = 'only a reading outside the documented rules calls it the product''s: kept, 20'; Documented = $false; Drivers = @()
            Kept = "kept: oem7.inf (only a reading outside Windows' documented rules for INF files calls it the product's)" }
        @{ What = 'another installed driver''s InfPath file has its bytes: kept, 20, the driver named'; Documented = $true
            Drivers = @(@{ Name = 'Contoso PCL6'; Environment = 'Windows x64'; InfPath = $null }, @{ Name = 'Kestrovan RX3617LQ PS'; Environment = 'Windows NT x86'; InfPath = '{Same}' })
            Kept = "kept: oem7.inf (the printer driver 'Kestrovan RX3617LQ PS' (Windows NT x86) was installed from it: {Same} holds the same bytes)" }
        @{ What = 'another driver''s InfPath is not a full path: kept, 20'; Documented = $true
            Drivers = @(@{ Name = 'Contoso PCL6'; Environment = 'Windows x64'; InfPath = 'contoso.inf' })
            Kept = "kept: oem7.inf (the printer driver 'Contoso PCL6' (Windows x64) names its INF file 'contoso.inf', which is not a full path to compare it with)" }
        @{ What = 'the installed drivers cannot be listed: kept, 20'; Documented = $true; Drivers = 'throw'
            Kept = 'kept: oem7.inf (the installed printer drivers could not be listed: no registry here)' }
        @{ What = 'another driver''s INF differs in its last byte, or is gone: deleted'; Documented = $true
            Drivers = @(@{ Name = 'Contoso PCL6'; Environment = 'Windows x64'; InfPath = '{OneByte}' }, @{ Name = 'Gone'; Environment = 'Windows x64'; InfPath = '{Store}/gone.inf' })
            Kept = $null }
    ) {
        $drivers = @($Drivers | ForEach-Object { if ($_ -is [hashtable] -and $_.InfPath) { $_ = $_.Clone(); $_.InfPath = $_.InfPath.Replace('{Same}', $Same).Replace('{OneByte}', $OneByte).Replace('{Store}', $Store) }; $_ })
        $left = New-Left -Packages @(New-Package 'oem7.inf' $Documented)
        $run = Invoke-Run @($left, $left) -Drivers $drivers
        if ($Kept) {
            Get-LogLine $run | Should -Contain ($Kept.Replace('{Same}', $Same))
            $run.Calls | Should -BeNullOrEmpty
            $run.Code | Should -Be 20
        } else {
            $run.Calls | Should -BeExactly @("`"$Pnputil`" /delete-driver oem7.inf")
        }
    }

    It 'the other drivers are every driver key but the product''s, in every environment and version, with InfPath to its first NUL' {
        $environments = 'SYSTEM\CurrentControlSet\Control\Print\Environments'
        $keys = @{
            $environments                                    = @('Windows x64', 'Windows NT x86', 'Windows IA64')
            "$environments\Windows x64\Drivers"              = @('Version-3', 'Version-4')
            "$environments\Windows x64\Drivers\Version-3"    = @($Product, 'Contoso PCL6')
            "$environments\Windows x64\Drivers\Version-4"    = @('KESTROVAN RX3617LQ pcl', 'Kestrovan RX3617LQ PS')
            "$environments\Windows NT x86\Drivers"           = @('Version-3')
            "$environments\Windows NT x86\Drivers\Version-3" = @('Old Driver')
        }
        $script:Keys = $keys
        Mock Get-MachineSubKeyName { $script:Keys[$Path] }
        Mock Test-MachineKey { $script:Keys.ContainsKey($Path) }
        Mock Get-MachineValue {
            switch -Wildcard ($Path) {
                '*\Contoso PCL6' { @{ Kind = 'String'; Data = "C:\Windows\System32\DriverStore\FileRepository\c.inf_amd64_1\c.inf`0junk" } }
                '*\Kestrovan RX3617LQ PS' { @{ Kind = 'String'; Data = 'C:\Windows\System32\DriverStore\FileRepository\k.inf_amd64_2\k.inf' } }
                default { $null }
            }
        }
        $drivers = @(Get-OtherPrinterDriver)
        @($drivers | ForEach-Object { "$($_.Environment)|$($_.Name)|$($_.InfPath)" }) | Should -BeExactly @(
            'Windows x64|Contoso PCL6|C:\Windows\System32\DriverStore\FileRepository\c.inf_amd64_1\c.inf'
            'Windows x64|Kestrovan RX3617LQ PS|C:\Windows\System32\DriverStore\FileRepository\k.inf_amd64_2\k.inf'
            'Windows NT x86|Old Driver|')
        Should -Invoke Get-MachineValue -ParameterFilter { $Name -ceq 'InfPath' } -Times 3 -Exactly
    }
}

Describe 'The Spooler restart (service objects standing in for ServiceController)' {
    BeforeEach { $script:Events.Clear() }

    It '<What>' -ForEach @(
        @{ What = 'running: restarted, then the dependent services that were running, and the driver removed'
            Spooler = { New-Service 'Spooler' -Dependents @((New-Service 'Fax' -Dependents @(New-Service 'FaxHelper')), (New-Service 'Idle' -Status 'Stopped')) }
            Events = @('stop FaxHelper', 'stop Fax', 'stop Spooler', 'start Spooler', 'start Fax', 'start FaxHelper'); DD = $true
            Logged = @('spooler: restarting the Spooler service; running services that depend on it, started again after it: Fax, FaxHelper', 'spooler: restarted') }
        @{ What = 'stopped: left as it is, the driver too'; Spooler = { New-Service 'Spooler' -Status 'Stopped' }; Events = @(); DD = $false
            Logged = @('spooler: left as it is (status Stopped, start type Automatic); the driver stays') }
        @{ What = 'disabled, though running: left as it is, the driver too'; Spooler = { New-Service 'Spooler' -StartType 'Disabled' }; Events = @(); DD = $false
            Logged = @('spooler: left as it is (status Running, start type Disabled); the driver stays') }
        @{ What = 'a dependent service will not stop: logged, not said to be restarted, the driver removed all the same'
            Spooler = { New-Service 'Spooler' -Dependents @(New-Service 'Stubborn' -FailStop) }; Events = @(); DD = $true
            Logged = @('spooler: the Spooler service could not be restarted: *Stubborn did not stop*'); NotLogged = 'spooler: restarted' }
        @{ What = 'it does not start again: logged, the driver stays'; Spooler = { New-Service 'Spooler' -FailStart }; Events = @('stop Spooler'); DD = $false
            Logged = @('spooler: the Spooler service could not be restarted: *Spooler did not start*', 'spooler: the Spooler service is Stopped; the driver stays') }
    ) {
        $script:Spooler = & $Spooler
        Mock Get-SpoolerService { $script:Spooler }
        $left = New-Left -DriverKeys @($KeyX64)
        $run = Invoke-Run @($left, $(if ($DD) { $Removed } else { $left }), $(if ($DD) { $Removed } else { $left }))
        @($script:Events) | Should -BeExactly $Events
        $lines = Get-LogLine $run
        foreach ($line in $Logged) { @($lines -like $line) | Should -HaveCount 1 -Because "the log holds $line" }
        if (Get-Variable NotLogged -ValueOnly -ErrorAction Ignore) { $lines | Should -Not -Contain $NotLogged }
        if ($DD) { $run.Calls | Should -HaveCount 1; $run.Code | Should -Be 0 }
        else { $run.Calls | Should -BeNullOrEmpty; $run.Code | Should -Be 20 }
    }
}

Describe 'The exit code after the last check' {
    It '<What>: <Code>' -ForEach @(
        @{ What = 'everything left is a package whose deletion returned 3010'; Code = 3010; Codes = [ordered]@{ '*oem7.inf' = 3010 }
            Last = (New-Left -Packages @(New-Package 'oem7.inf')); Result = 'result: removed, a restart finishes it; the check names oem7.inf until then (exit code 3010)' }
        @{ What = 'gone, and a deletion returned 3010'; Code = 3010; Codes = [ordered]@{ '*oem7.inf' = 3010 }; Last = $Removed
            Result = 'result: removed, a restart finishes it (exit code 3010)' }
        @{ What = 'a package whose deletion returned 3010, and one deleted with 0 but still there'; Code = 20; Codes = [ordered]@{ '*oem7.inf' = 3010 }
            Last = (New-Left -Packages @((New-Package 'oem7.inf'), (New-Package 'oem21.inf'))); Result = 'result: left (exit code 20)' }
        @{ What = 'a package whose deletion returned 3010, and a kept one'; Code = 20; Codes = [ordered]@{ '*oem7.inf' = 3010 }
            Last = (New-Left -Packages @((New-Package 'oem7.inf'), (New-Package 'oem8.inf' $false))); Result = 'result: left (exit code 20)' }
        @{ What = 'a package whose deletion failed'; Code = 20; Codes = [ordered]@{ '*oem7.inf' = -536870339 }
            Last = (New-Left -Packages @(New-Package 'oem7.inf')); Result = 'result: left (exit code 20)' }
    ) {
        $first = New-Left -Packages @((New-Package 'oem7.inf'), (New-Package 'oem21.inf'), (New-Package 'oem8.inf' $false))
        $run = Invoke-Run @($first, $Last) -ToolCodes $Codes
        $run.Code | Should -Be $Code
        (Get-LogLine $run)[-1] | Should -BeExactly $Result
        $run.Errors | Should -BeExactly @(if ($Code -eq 20) { "something is left; the log names it: $($run.LogPath)" })
    }

    It 'the check fails only at its <Which> run: 21, the reason last in the log and on standard error' -ForEach @(
        @{ Which = 'first'; Outcomes = @(@{ Verdict = 'Failed'; Reason = 'a read failed' }); Calls = 0 }
        @{ Which = 'second, after the queues'; Outcomes = @((New-Left -Queues @('Annex')), @{ Verdict = 'Failed'; Reason = 'a read failed' }); Calls = 1 }
        @{ Which = 'last, after the deletions'; Outcomes = @((New-Left -Packages @((New-Package 'oem7.inf'), (New-Package 'oem21.inf'))), @{ Verdict = 'Failed'; Reason = 'a read failed' }); Calls = 2 }
    ) {
        $run = Invoke-Run $Outcomes
        $run.Code | Should -Be 21
        $run.Calls | Should -HaveCount $Calls
        (Get-LogLine $run)[-1] | Should -BeExactly 'the check failed: a read failed'
        $run.Errors | Should -BeExactly @('the check failed: a read failed')
    }
}

Describe 'Time limits' {
    AfterEach {
        # Any process that a row's program left, by the ids it wrote.
        foreach ($file in @(Get-ChildItem -LiteralPath $TestDrive -Filter '*.pid' -File)) {
            foreach ($id in @(Get-Content -LiteralPath $file.FullName)) { try { [System.Diagnostics.Process]::GetProcessById([int] $id).Kill() } catch { $null = $_ } }
            Remove-Item -LiteralPath $file.FullName
        }
    }

    It 'the program''s standard output reaches the log byte for byte as it comes, its standard error after it' {
        $folder = New-ContentFolder "printf 'first\r\n\344\270\255 \377\n'; printf 'oops\n' >&2; printf 'no line end'"
        $run = Invoke-Run -Folder $folder
        $latin1 = [System.Text.Encoding]::Latin1
        $text = $latin1.GetString($run.LogBytes) -replace '^[^\n]*\n'
        $text | Should -BeExactly ("run: `"$folder/kestrovan-uninstall.exe`"`r`nfirst`r`n" + $latin1.GetString([byte[]] (0xE4, 0xB8, 0xAD)) + " $([char] 0xFF)`nno line end`r`n" +
            "standard error:`r`noops`nexit code: 0`r`ncheck before: removed`r`ncheck after: removed`r`nresult: removed (exit code 0)`r`n")
    }

    It 'a program that hangs is ended at its limit with every process it started; its output up to then is in the log, and the run goes on' {
        $pids = Join-Path $TestDrive 'hang.pid'
        $folder = New-ContentFolder "echo `$`$ > '$pids'; echo 'the report so far'; sleep 300 & echo `$! >> '$pids'; wait"
        $clock = [System.Diagnostics.Stopwatch]::StartNew()
        $run = Invoke-Run -Folder $folder -Outcomes @((New-Left -Queues @('Annex')), $Removed) -ToolLimit 2
        $clock.Elapsed.TotalSeconds | Should -BeLessThan 60 -Because 'nothing may hold the run far past the limit'
        $lines = Get-LogLine $run
        $lines[0..2] | Should -BeExactly @("run: `"$folder/kestrovan-uninstall.exe`"", 'the report so far', 'ended: kestrovan-uninstall.exe ran past its limit of 2 s')
        $lines[3] | Should -Match '^exit code: '
        foreach ($id in @(Get-Content -LiteralPath $pids)) { Test-ProcessRunning $id | Should -BeFalse -Because "process $id was started by the program" }
        $run.Calls | Should -HaveCount 1 -Because 'the queue is finished after the program was ended'
        $run.Code | Should -Be 0
    }

    It 'a program that ends while a process it started holds its output open: the run goes on after a short grace' {
        $pids = Join-Path $TestDrive 'held.pid'
        $folder = New-ContentFolder "echo 'the report'; sleep 300 & echo `$! > '$pids'; exit 0"
        $clock = [System.Diagnostics.Stopwatch]::StartNew()
        $run = Invoke-Run -Folder $folder
        $clock.Elapsed.TotalSeconds | Should -BeLessThan 60 -Because 'the pipe may not hold the run'
        Get-LogLine $run | Select-Object -First 4 | Should -BeExactly @("run: `"$folder/kestrovan-uninstall.exe`"", 'the report',
            'not read further: a process that kestrovan-uninstall.exe started holds its output open after kestrovan-uninstall.exe ended', 'exit code: 0')
        $run.Code | Should -Be 0
    }

    It 'Windows PowerShell 5.1 ends the tree with "<Taskkill>" /T /F /PID and the id (by its command line; not run here)' -ForEach @(
        @{ Wow64 = $false; Taskkill = '{windir}\System32\taskkill.exe' }
        @{ Wow64 = $true; Taskkill = '{windir}\Sysnative\taskkill.exe' }
    ) {
        $pids = Join-Path $TestDrive 'taskkill.pid'
        $folder = New-ContentFolder "echo `$`$ > '$pids'; sleep 300"
        Mock Test-CoreEdition { $false }
        Mock Test-Wow64Process { $Wow64 }
        $script:Taskkill = $null
        Mock Invoke-Taskkill {
            $script:Taskkill = "`"$Path`" $Arguments"
            [System.Diagnostics.Process]::GetProcessById([int] ($Arguments -replace '^.* ')).Kill($true)
            @{ CommandLine = "`"$Path`" $Arguments"; Output = [System.Text.Encoding]::ASCII.GetBytes("SUCCESS: ended`r`n"); ExitCode = 0 }
        }
        $run = Invoke-Run -Folder $folder -ToolLimit 1
        $id = @(Get-Content -LiteralPath $pids)[0]
        $expected = "`"$($Taskkill.Replace('{windir}', $Windir))`" /T /F /PID $id"
        $script:Taskkill | Should -BeExactly $expected
        (Get-LogLine $run)[1..4] | Should -BeExactly @('ended: kestrovan-uninstall.exe ran past its limit of 1 s', "run: $expected", 'SUCCESS: ended', 'exit code: 0')
    }

    It 'the run''s limit: a program''s limit is what is left of it; past it nothing more starts, what was not run is logged, exit 20' {
        $folder = New-ContentFolder 'sleep 300'
        $run = Invoke-Run -Folder $folder -RunLimit 3 -ToolLimit 600
        $lines = Get-LogLine $run
        $ended = @($lines -match '^ended: kestrovan-uninstall\.exe ran past its limit of [0-9]+ s$')
        $ended | Should -HaveCount 1
        [int] ($ended[0] -replace '\D') | Should -BeIn @(1, 2, 3) -Because 'the program has what is left of the run''s 3 s, in whole seconds'
        $lines[-2..-1] | Should -BeExactly @("stopped: the run's limit of 3 s is reached; nothing more is started", "result: left, not finished within the run's limit (exit code 20)")
        Should -Invoke Get-DetectionOutcome -Times 0 -Exactly
        $run.Code | Should -Be 20
    }

    It 'the run''s limit reached between two queues: the second is logged as not run, and nothing after it starts' {
        $script:SecondsLeft = @(100, 100, 100, 0)
        $script:SecondsIndex = 0
        Mock Get-RunSecondsLeft { $script:SecondsLeft[[Math]::Min($script:SecondsIndex++, $script:SecondsLeft.Count - 1)] }
        $run = Invoke-Run @((New-Left -Queues @('Annex', 'Hallway') -Packages @(New-Package 'oem7.inf')), $Removed)
        $run.Calls | Should -BeExactly @("`"$Rundll32`" printui.dll,PrintUIEntry /dl /n `"Annex`" /q")
        (Get-LogLine $run)[-3..-1] | Should -BeExactly @(
            "not run: `"$Rundll32`" printui.dll,PrintUIEntry /dl /n `"Hallway`" /q (the run's limit of 2400 s is reached)"
            "stopped: the run's limit of 2400 s is reached; nothing more is started"
            "result: left, not finished within the run's limit (exit code 20)")
        $run.Code | Should -Be 20
    }
}

Describe 'The log' {
    It 'each run appends, from a header with the version, the time in UTC and the account' {
        $log = Join-Path $TestDrive 'appended.log'
        [System.IO.File]::WriteAllText($log, "an earlier run`r`n")
        $null = Invoke-Run -Log $log
        $run = Invoke-Run -Log $log
        $run.Log | Should -BeLike "an earlier run`r`nUninstall-KestrovanDriver.ps1 1.0.0 started *"
        $header = '(?m)^Uninstall-KestrovanDriver\.ps1 1\.0\.0 started \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC as [^\s\\][^\r\n\\]*\\[^\r\n]+\r$'
        [regex]::Matches($run.Log, $header).Count | Should -Be 2
        ([regex]::Matches($run.Log, '(?m)^result: removed \(exit code 0\)\r$')).Count | Should -Be 2
    }

    It 'a log over 1 MiB moves to .old, replacing an earlier one, before the run; one of 1 MiB stays' -ForEach @(
        @{ Size = 1MB + 1; Moved = $true }
        @{ Size = 1MB; Moved = $false }
    ) {
        $log = Join-Path $TestDrive "rotated-$Size.log"
        [System.IO.File]::WriteAllBytes($log, [byte[]]::new($Size))
        [System.IO.File]::WriteAllText("$log.old", 'the generation before')
        $run = Invoke-Run -Log $log
        if ($Moved) {
            (Get-Item -LiteralPath "$log.old").Length | Should -Be $Size
            $run.Log | Should -Match '\AUninstall-KestrovanDriver\.ps1 '
        } else {
            [System.IO.File]::ReadAllText("$log.old") | Should -BeExactly 'the generation before'
            $run.LogBytes.Length | Should -BeGreaterThan $Size
        }
    }

    It 'reached through a symbolic link (<What>): 23, nothing runs, nothing is written through it' -ForEach @(
        @{ What = 'the file, to a file'; Link = 'file' }
        @{ What = 'the file, to nothing'; Link = 'dangling' }
        @{ What = 'its folder'; Link = 'folder' }
        @{ What = 'a folder above it'; Link = 'above' }
    ) {
        $root = Join-Path $TestDrive "link-$Link"
        $real = Join-Path $root 'real'
        New-Item -ItemType Directory -Path (Join-Path $real 'sub') -Force | Out-Null
        $target = Join-Path $real 'target.log'
        [System.IO.File]::WriteAllText($target, 'not yours')
        $log = switch ($Link) {
            'file' { Join-Path $root 'x.log'; New-Item -ItemType SymbolicLink -Path (Join-Path $root 'x.log') -Target $target | Out-Null }
            'dangling' { Join-Path $root 'x.log'; New-Item -ItemType SymbolicLink -Path (Join-Path $root 'x.log') -Target (Join-Path $real 'new.log') | Out-Null }
            'folder' { Join-Path $root 'linked/target.log'; New-Item -ItemType SymbolicLink -Path (Join-Path $root 'linked') -Target $real | Out-Null }
            'above' { Join-Path $root 'linked/sub/x.log'; New-Item -ItemType SymbolicLink -Path (Join-Path $root 'linked') -Target $real | Out-Null }
        }
        $marker = Join-Path $TestDrive "ran-$Link"
        $run = Invoke-Run -Log $log -Folder (New-ContentFolder "touch '$marker'")
        $run.Code | Should -Be 23
        $run.Errors | Should -HaveCount 1
        $run.Errors[0] | Should -BeLike "the log $log could not be written: *reparse point (a link or junction), which the log is never opened through"
        Test-Path -LiteralPath $marker | Should -BeFalse
        Should -Invoke Get-DetectionOutcome -Times 0 -Exactly
        [System.IO.File]::ReadAllText($target) | Should -BeExactly 'not yours'
        @(Get-ChildItem -LiteralPath $real -Recurse -File).Name | Should -BeExactly @('target.log')
    }

    It 'a link put in place between the check and the open is found on the opened log: 23' {
        $log = Join-Path $TestDrive 'swapped.log'
        $target = Join-Path $TestDrive 'swapped-target.log'
        [System.IO.File]::WriteAllText($target, 'not yours')
        $script:SwapLog = $log
        $script:SwapTarget = $target
        Mock Open-LogStream {
            New-Item -ItemType SymbolicLink -Path $script:SwapLog -Target $script:SwapTarget | Out-Null
            [System.IO.File]::Open($Path, 'Open', 'Write', 'Read')
        }
        $run = Invoke-Run -Log $log
        $run.Code | Should -Be 23
        [System.IO.File]::ReadAllText($target) | Should -BeExactly 'not yours'
    }

    It 'on a full disk (/dev/full) <When>: <Code>, the reason on standard error, nothing after it runs' -ForEach @(
        @{ When = 'from its header'; Code = 23; Error = 'the log /dev/full could not be written: *'; Checks = 0 }
        @{ When = 'once the program runs'; Code = 24; Error = 'the log {log} could not be written: *'; Checks = 0 }
        @{ When = 'when it closes'; Code = 24; Error = 'the log {log} could not be closed: *'; Checks = 2 }
    ) {
        $log = if ($Code -eq 23) { '/dev/full' } else { Join-Path $TestDrive "full-$($When.Length).log" }
        $pids = Join-Path $TestDrive 'full.pid'
        $folder = New-ContentFolder "echo `$`$ > '$pids'; echo 'the report'; sleep 300"
        if ($When -eq 'once the program runs') {
            Mock Write-LogRaw -ParameterFilter { $Bytes.Length -eq 4096 } {
                $script:Log.Dispose()
                $script:Log = [System.IO.File]::Open('/dev/full', 'Open', 'Write')
                $script:Log.Write($Bytes, 0, $Count)
                try { $script:Log.Flush() } catch { $script:LogFailure = "the log $script:LogShownPath could not be written: $($_.Exception.Message)"; throw }
            }
        }
        if ($When -eq 'when it closes') {
            $folder = New-ContentFolder "echo 'the report'"
            # The last line goes into a buffer whose bytes the full disk refuses at the close.
            Mock Write-LogLine -ParameterFilter { $Line -like 'result: *' } {
                $script:Log.Dispose()
                $script:Log = [System.IO.File]::Open('/dev/full', 'Open', 'Write')
                $script:Log.WriteByte(65)
            }
        }
        $run = Invoke-Run -Log $log -Folder $folder
        $run.Code | Should -Be $Code
        $run.Errors | Should -HaveCount 1
        $run.Errors[0] | Should -BeLike ($Error.Replace('{log}', $log))
        Should -Invoke Get-DetectionOutcome -Times $Checks -Exactly
        if (Test-Path -LiteralPath $pids) { Test-ProcessRunning (Get-Content -LiteralPath $pids) | Should -BeFalse }
    }
}

Describe 'The install script file, run by PowerShell' {
    BeforeAll {
        $pwsh = Join-Path $PSScriptRoot '../../.tools/pwsh/pwsh'
        if (-not (Test-Path -LiteralPath $pwsh)) { $pwsh = (Get-Command pwsh -CommandType Application -ErrorAction Stop)[0].Source }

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
            @{ ExitCode = $process.ExitCode; Stdout = $stdout; Stderr = $stderr.Result }
        }
    }

    It 'in Constrained Language Mode, exits 24 before it writes a log or runs anything, saying to sign both scripts' {
        $log = Join-Path $TestDrive 'clm.log'
        $run = Invoke-Pwsh @('-Command',
            "`$ExecutionContext.SessionState.LanguageMode = 'ConstrainedLanguage'; & '$ScriptPath' -LogPath '$log'; exit `$LASTEXITCODE")
        $run.ExitCode | Should -Be 24
        $run.Stdout | Should -BeExactly ''
        ($run.Stderr -replace '[\s|]+', ' ') | Should -Match ('Uninstall-KestrovanDriver: it runs in ConstrainedLanguage mode, ' +
            'untrusted: sign it and Test-KestrovanRemoved.ps1 with a certificate that the policy trusts')
        Test-Path -LiteralPath $log | Should -BeFalse
    }

    It 'dot-sourced, runs nothing' {
        $run = Invoke-Pwsh @('-Command', ". '$ScriptPath'; 'loaded'; exit 7")
        $run.ExitCode | Should -Be 7
        $run.Stdout | Should -BeExactly "loaded`n"
        $run.Stderr | Should -BeExactly ''
    }
}
