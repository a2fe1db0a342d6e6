# The install script on one machine: deploy/Uninstall-KestrovanDriver.ps1,
# with CR LF line ends as the release ships it, in a content folder of its
# own beside the real kestrovan-uninstall.exe and the detection script, is
# started as an engine starts it (a PowerShell process of its own, -NoProfile
# -NonInteractive -ExecutionPolicy Bypass -File) on a Wine prefix whose
# registry and C:\windows\inf hold the product beside another maker's
# driver and the product's look-alikes. The test bed's stand-ins act as
# printui and pnputil on that state.
#
# Runs in PowerShell for Windows under Wine (pwsh-win.sh), with
# KESTROVAN_PROGRAM naming the program (a Unix path) and the stand-ins in the
# prefix's system32 (WINEDLLOVERRIDES=rundll32.exe,pnputil.exe=n). The
# process's ANSI code page picks the rows: 936 runs the Chinese machine,
# whose pnputil listing the program's stage 4 reads; any other runs the
# English machine, whose listing it does not, and the failures.
#
# Each row resets the prefix's registry and C:\windows\inf (two queues on
# the product's driver, one with a name outside ASCII, one on another
# maker's; both drivers; the product's packages oem7.inf and oem21.inf
# beside another maker's and two look-alikes, another class and another
# version) and lays out a content folder with a blank in its path. The
# pnputil stand-in lists in English (STANDIN_PNPUTIL_LISTING=english) or
# Chinese, and answers /delete-driver with 0, 3010 (STANDIN_PNPUTIL_RESTART)
# or 0xE000023D for a package in use (STANDIN_PNPUTIL_IN_USE). English rows:
# the whole log compared byte for byte with the program's report from a run
# of its own on the same machine, then each deletion and its exit code (0,
# the check says removed, the look-alikes and the other maker's pieces
# stay); a deletion asking for a restart (3010); a package in use, and the
# driver key for 32-bit clients that the script does not delete (20, the log
# naming what is left); a published INF held by another process without
# sharing, so that the check fails (21, nothing deleted, the reason the
# log's last line and on standard error); the program missing from the
# folder (22, nothing else run); a log path in a missing folder or held by
# another process (23, nothing run). The Chinese row: the program deletes the
# packages itself, the script deletes nothing, exit 0, the report in the log
# byte for byte. The program's two streams come through two pipes, so the
# log holds the report first and the program's standard error after a line
# that says so, not interleaved as a console shows them.

BeforeDiscovery {
    if (-not $IsWindows) { throw 'these tests run in PowerShell for Windows (tests/detection/wine/pwsh-win.sh)' }
    $Chinese = [System.Text.CodePagesEncodingProvider]::Instance.GetEncoding(0).CodePage -eq 936
}

BeforeAll {
    . (Join-Path $PSScriptRoot 'WineMachine.ps1')
    $Deploy = [System.IO.Path]::GetFullPath((Join-Path $PSScriptRoot '../../../deploy'))

    $Ansi = [System.Text.CodePagesEncodingProvider]::Instance.GetEncoding(0)
    $Chinese = $Ansi.CodePage -eq 936
    $Pnputil = Join-Path $env:windir 'System32\pnputil.exe'
    $DefaultLog = Join-Path $env:windir 'Temp\kestrovan-uninstall.log'
    # A queue name outside ASCII, in the ANSI code page: the program's report
    # holds its bytes, which the log must keep.
    $LocalQueue = if ($Chinese) { '办公室' } else { 'Büro' }

    # INF files (CR LF) for one package each: provider, class, version.
    function New-Inf([string] $Provider, [string] $Class, [string] $Version) {
        $guid = if ($Class -eq 'Printer') { '{4D36E979-E325-11CE-BFC1-08002BE10318}' } else { '{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}' }
        @(
            '[Version]'
            'Signature = "$Windows NT$"'
            "Class     = $Class"
            "ClassGuid = $guid"
            'Provider  = %MFG%'
            "DriverVer = 03/14/2025,$Version"
            ''
            '[Strings]'
            "MFG = `"$Provider`""
        ) -join "`r`n"
    }

    # The machine before the program: two queues on the product's driver and
    # one on another maker's, both drivers in the native environment (-X86:
    # the product's for 32-bit clients too); in the driver store two of the
    # product's packages (oem7.inf in UTF-16LE, oem21.inf in the ANSI code
    # page), another maker's (oem3.inf), and the product's look-alikes:
    # another class (oem12.inf) and another version (oem14.inf).
    function Reset-Machine([switch] $X86) {
        Clear-Machine

        Add-Queue $LocalQueue $Driver
        Add-Queue 'Hallway' 'Contoso Universal PCL6'
        Add-Queue 'Annex' $Driver
        Add-DriverKey 'Windows x64' $Driver
        Add-DriverKey 'Windows x64' 'Contoso Universal PCL6'
        if ($X86) { Add-DriverKey 'Windows NT x86' $Driver }
        [System.IO.File]::WriteAllBytes("$InfFolder\oem7.inf",
            [byte[]] (@(0xFF, 0xFE) + [System.Text.Encoding]::Unicode.GetBytes((New-Inf 'Kestrovan' 'Printer' '286.123.0.0'))))
        $packages = @{
            'oem21.inf' = New-Inf 'Kestrovan' 'Printer' '286.123.0.1'
            'oem3.inf'  = New-Inf 'Contoso Imaging' 'Printer' '286.123.0.0'
            'oem12.inf' = New-Inf 'Kestrovan' 'Image' '286.123.0.1'
            'oem14.inf' = New-Inf 'Kestrovan' 'Printer' '286.122.0.9'
        }
        foreach ($name in $packages.Keys) { [System.IO.File]::WriteAllBytes("$InfFolder\$name", $Ansi.GetBytes($packages[$name])) }
    }

    function Get-PublishedName {
        @(Get-ChildItem -LiteralPath $InfFolder -Filter 'oem*.inf' -File | ForEach-Object Name | Sort-Object)
    }

    # A content folder as an engine lays it out (a blank in its path), with
    # the scripts as the release ships them: CR LF line ends.
    function New-ContentFolder([switch] $WithoutProgram) {
        $folder = Join-Path $TestDrive "content $([guid]::NewGuid().ToString('N').Substring(0, 8))"
        New-Item -ItemType Directory -Path $folder | Out-Null
        foreach ($name in @('Uninstall-KestrovanDriver.ps1', 'Test-KestrovanRemoved.ps1')) {
            $text = [System.IO.File]::ReadAllText((Join-Path $Deploy $name)).Replace("`r`n", "`n").Replace("`n", "`r`n")
            [System.IO.File]::WriteAllText((Join-Path $folder $name), $text)
        }
        if (-not $WithoutProgram) { Copy-Item -LiteralPath $Program -Destination $folder }
        $folder
    }

    # Runs a program with its standard output and standard error captured
    # as bytes and the given environment variables added; standard input
    # stays the console's, as an engine leaves it.
    function Invoke-Bytes([string] $Path, [string[]] $Arguments, [hashtable] $Environment) {
        $start = [System.Diagnostics.ProcessStartInfo]::new($Path)
        foreach ($argument in $Arguments) { $start.ArgumentList.Add($argument) }
        foreach ($name in $Environment.Keys) { $start.Environment[$name] = $Environment[$name] }
        $start.RedirectStandardOutput = $true
        $start.RedirectStandardError = $true
        $start.UseShellExecute = $false
        $process = [System.Diagnostics.Process]::Start($start)
        $stdout = [System.IO.MemoryStream]::new()
        $stderr = [System.IO.MemoryStream]::new()
        $errorCopy = $process.StandardError.BaseStream.CopyToAsync($stderr)
        $process.StandardOutput.BaseStream.CopyTo($stdout)
        $errorCopy.Wait()
        $process.WaitForExit()
        return @{ ExitCode = $process.ExitCode; Stdout = $stdout.ToArray(); Stderr = $stderr.ToArray() }
    }

    # The stand-ins' settings for a run: pnputil over C:\windows\inf, in the
    # machine's language, each call recorded in a log of its own.
    function New-StandInEnvironment([hashtable] $StandIn = @{}) {
        $environment = @{
            STANDIN_PNPUTIL_INF_FOLDER = $InfFolder
            STANDIN_PNPUTIL_LISTING    = if ($Chinese) { 'chinese' } else { 'english' }
            STANDIN_LOG                = Join-Path $TestDrive "calls-$([guid]::NewGuid().ToString('N')).log"
        }
        foreach ($name in $StandIn.Keys) { $environment[$name] = $StandIn[$name] }
        $environment
    }

    # The program alone, as the install script would run it: its report.
    function Invoke-Program([hashtable] $Environment) {
        Invoke-Bytes $Program @() $Environment
    }

    # The install script as an engine starts it.
    function Invoke-Install([string] $Folder, [hashtable] $Environment, [string[]] $Arguments = @()) {
        $run = Invoke-Bytes $Pwsh (@('-NoProfile', '-NonInteractive', '-ExecutionPolicy', 'Bypass', '-File',
                "$Folder\Uninstall-KestrovanDriver.ps1") + $Arguments) $Environment
        $run.Stdout = [System.Text.Encoding]::UTF8.GetString($run.Stdout)
        $run.Stderr = [System.Text.Encoding]::UTF8.GetString($run.Stderr).Replace("`r`n", "`n")
        $run
    }

    # The tools that the stand-ins recorded, each as "tool argument...".
    function Get-Call([hashtable] $Environment) {
        if (-not (Test-Path -LiteralPath $Environment.STANDIN_LOG)) { return @() }
        @([System.IO.File]::ReadAllLines($Environment.STANDIN_LOG, [System.Text.Encoding]::UTF8) |
                ForEach-Object { ($_ -split [char] 0x1E, 2)[1].Replace([char] 0x1F, ' ') })
    }

    # The detection script's own check on the machine as it is now.
    function Get-Outcome {
        $script = Join-Path $Deploy 'Test-KestrovanRemoved.ps1'
        & { . $script; Get-DetectionOutcome }
    }

    # Log lines in the ANSI code page with CR LF, as the script writes them.
    function ConvertTo-LogBytes([string[]] $Lines) {
        , $Ansi.GetBytes((@($Lines | ForEach-Object { "$_`r`n" }) -join ''))
    }

    function Read-Log([string] $Path) { , [System.IO.File]::ReadAllBytes($Path) }

    # The log as bytes, the time on its first line replaced.
    function Get-ComparableLog([byte[]] $Bytes) {
        $latin1 = [System.Text.Encoding]::Latin1
        $latin1.GetString($Bytes) -replace '^Uninstall-KestrovanDriver\.ps1 started [^\r\n]*\r\n', "Uninstall-KestrovanDriver.ps1 started TIME`r`n"
    }

    function Join-Bytes([object[]] $Parts) {
        $stream = [System.IO.MemoryStream]::new()
        foreach ($part in $Parts) { $stream.Write([byte[]] $part, 0, $part.Length) }
        , $stream.ToArray()
    }

    function Get-LastLogLine([string] $Path) {
        @($Ansi.GetString((Read-Log $Path)).Split("`r`n", [System.StringSplitOptions]::RemoveEmptyEntries))[-1]
    }

    $ProductPackageLines = @(
        'left: package oem21.inf (provider Kestrovan, version 286.123.0.1)'
        'left: package oem7.inf (provider Kestrovan, version 286.123.0.0)'
    )
}

AfterAll { $Hklm.Close() }

if (-not $Chinese) { Describe 'The install script on an English machine' {
    It 'the program removes the queues and the driver, the script every package that the check names; the look-alikes stay; exit 0' {
        Reset-Machine
        $environment = New-StandInEnvironment
        $report = Invoke-Program $environment
        $report.Stdout.Length | Should -BeGreaterThan 0
        $Ansi.GetString($report.Stdout) | Should -Not -Match 'pnputil -d' -Because 'stage 4 does not read the English listing'

        Reset-Machine
        $environment = New-StandInEnvironment
        Remove-Item -LiteralPath $DefaultLog -Force -ErrorAction SilentlyContinue
        $folder = New-ContentFolder
        $run = Invoke-Install $folder $environment
        $run.Stderr | Should -BeExactly ''
        $run.Stdout | Should -BeExactly ''
        $run.ExitCode | Should -Be 0

        $head = ConvertTo-LogBytes @('Uninstall-KestrovanDriver.ps1 started TIME', "run: `"$folder\kestrovan-uninstall.exe`"")
        $tail = ConvertTo-LogBytes (@('exit code: 0', 'check before: left') + $ProductPackageLines + @(
                "run: `"$Pnputil`" /delete-driver oem21.inf", 'pnputil stand-in: deleted oem21.inf', 'exit code: 0'
                "run: `"$Pnputil`" /delete-driver oem7.inf", 'pnputil stand-in: deleted oem7.inf', 'exit code: 0'
                'check after: removed', 'result: removed (exit code 0)'))
        $expected = Join-Bytes ($head, $report.Stdout, $tail)
        Get-ComparableLog (Read-Log $DefaultLog) | Should -BeExactly (Get-ComparableLog $expected)

        (Get-Outcome).Verdict | Should -BeExactly 'Removed'
        Get-PublishedName | Should -BeExactly @('oem12.inf', 'oem14.inf', 'oem3.inf')
        Test-Key "$Printers\Hallway" | Should -BeTrue
        Test-Key "$Environments\Windows x64\Drivers\Version-3\Contoso Universal PCL6" | Should -BeTrue
        Get-Call $environment | Where-Object { $_ -like 'pnputil /*' } |
            Should -BeExactly @('pnputil /delete-driver oem21.inf', 'pnputil /delete-driver oem7.inf')
    }

    It 'a deletion that asks for a restart: removed, exit 3010' {
        Reset-Machine
        $environment = New-StandInEnvironment @{ STANDIN_PNPUTIL_RESTART = '1' }
        $log = Join-Path $TestDrive 'restart.log'
        $run = Invoke-Install (New-ContentFolder) $environment @('-LogPath', $log)
        $run.Stderr | Should -BeExactly ''
        $run.ExitCode | Should -Be 3010
        (Get-Outcome).Verdict | Should -BeExactly 'Removed'
        $text = $Ansi.GetString((Read-Log $log))
        ([regex]::Matches($text, 'exit code: 3010\r\n')).Count | Should -Be 2
        Get-LastLogLine $log | Should -BeExactly 'result: removed, a restart finishes it (exit code 3010)'
    }

    It 'left after the script, when <What>: exit 20, the log names what is left' -ForEach @(
        @{ What = 'pnputil refuses to delete a package in use'; StandIn = @{ STANDIN_PNPUTIL_IN_USE = 'oem7.inf' }; X86 = $false
            Logged = @("run: `"{0}`" /delete-driver oem7.inf", 'pnputil stand-in: in use, kept oem7.inf', 'exit code: -536870339 (0xE000023D)')
            Left = @('left: package oem7.inf (provider Kestrovan, version 286.123.0.0)'); Published = @('oem12.inf', 'oem14.inf', 'oem3.inf', 'oem7.inf') }
        @{ What = 'the driver is there for 32-bit clients too, which the script does not delete'; StandIn = @{}; X86 = $true
            Logged = @("run: `"{0}`" /delete-driver oem7.inf", 'pnputil stand-in: deleted oem7.inf', 'exit code: 0')
            Left = @('left: driver key HKLM\SYSTEM\CurrentControlSet\Control\Print\Environments\Windows NT x86\Drivers\Version-3\Kestrovan RX3617LQ PCL'); Published = @('oem12.inf', 'oem14.inf', 'oem3.inf') }
    ) {
        Reset-Machine -X86:$X86
        $environment = New-StandInEnvironment $StandIn
        $log = Join-Path $TestDrive 'left.log'
        $run = Invoke-Install (New-ContentFolder) $environment @('-LogPath', $log)
        $run.ExitCode | Should -Be 20
        $run.Stderr | Should -BeExactly "Uninstall-KestrovanDriver: something is left; the log names it: $log`n"
        $expectedTail = ConvertTo-LogBytes (@($Logged | ForEach-Object { $_ -f $Pnputil }) + @('check after: left') + $Left + @('result: left (exit code 20)'))
        $logText = Get-ComparableLog (Read-Log $log)
        $logText.EndsWith((Get-ComparableLog $expectedTail)) | Should -BeTrue -Because "the log ends with the last deletion and what is left:`n$logText"
        $outcome = Get-Outcome
        $outcome.Verdict | Should -BeExactly 'Left'
        @($outcome.Left | ForEach-Object { "left: $_" }) | Should -BeExactly $Left
        Get-PublishedName | Should -BeExactly $Published
    }

    It 'the check fails (a published INF that another process holds without sharing): nothing deleted, exit 21, the reason last in the log' {
        Reset-Machine
        $environment = New-StandInEnvironment
        $log = Join-Path $TestDrive 'failed.log'
        $held = [System.IO.File]::Open("$InfFolder\oem7.inf", 'Open', 'ReadWrite', 'None')
        try { $run = Invoke-Install (New-ContentFolder) $environment @('-LogPath', $log) }
        finally { $held.Close() }
        $run.ExitCode | Should -Be 21
        $last = Get-LastLogLine $log
        $last | Should -BeLike 'the check failed: *oem7.inf*'
        $run.Stderr | Should -BeExactly "Uninstall-KestrovanDriver: $last`n"
        Get-Call $environment | Where-Object { $_ -like 'pnputil /*' } | Should -BeNullOrEmpty
        Get-PublishedName | Should -BeExactly @('oem12.inf', 'oem14.inf', 'oem21.inf', 'oem3.inf', 'oem7.inf')
    }

    It 'the program is missing from the folder: exit 22, nothing else runs' {
        Reset-Machine
        $environment = New-StandInEnvironment
        $log = Join-Path $TestDrive 'missing.log'
        $folder = New-ContentFolder -WithoutProgram
        $run = Invoke-Install $folder $environment @('-LogPath', $log)
        $run.ExitCode | Should -Be 22
        $reason = "kestrovan-uninstall.exe could not be started: there is no $folder\kestrovan-uninstall.exe"
        $run.Stderr | Should -BeExactly "Uninstall-KestrovanDriver: $reason`n"
        Get-LastLogLine $log | Should -BeExactly $reason
        Get-Call $environment | Should -BeNullOrEmpty
        Test-Key "$Printers\Annex" | Should -BeTrue
    }

    It 'the log cannot be written (<What>): exit 23, nothing runs' -ForEach @(
        @{ What = 'its folder does not exist'; Hold = $false }
        @{ What = 'another process holds it without sharing'; Hold = $true }
    ) {
        Reset-Machine
        $environment = New-StandInEnvironment
        $log = if ($Hold) { Join-Path $TestDrive 'held.log' } else { Join-Path $TestDrive 'no such folder\install.log' }
        $held = if ($Hold) { [System.IO.File]::Open($log, 'Create', 'ReadWrite', 'None') }
        try { $run = Invoke-Install (New-ContentFolder) $environment @('-LogPath', $log) }
        finally { if ($held) { $held.Close() } }
        $run.ExitCode | Should -Be 23
        $run.Stderr | Should -BeLike "Uninstall-KestrovanDriver: the log $log could not be written: *"
        Get-Call $environment | Should -BeNullOrEmpty
        Test-Key "$Printers\Annex" | Should -BeTrue
    }
} }

if ($Chinese) { Describe 'The install script on a Chinese machine' {
    It 'the program removes everything, the script deletes nothing; exit 0, the report in the log byte for byte' {
        Reset-Machine
        $report = Invoke-Program (New-StandInEnvironment)
        $Ansi.GetString($report.Stdout) | Should -Match 'pnputil -d oem7\.inf'

        Reset-Machine
        $environment = New-StandInEnvironment
        $log = Join-Path $TestDrive 'chinese.log'
        $folder = New-ContentFolder
        $run = Invoke-Install $folder $environment @('-LogPath', $log)
        $run.Stderr | Should -BeExactly ''
        $run.ExitCode | Should -Be 0
        $head = ConvertTo-LogBytes @('Uninstall-KestrovanDriver.ps1 started TIME', "run: `"$folder\kestrovan-uninstall.exe`"")
        $tail = ConvertTo-LogBytes @('exit code: 0', 'check before: removed', 'check after: removed', 'result: removed (exit code 0)')
        $expected = Join-Bytes ($head, $report.Stdout, $tail)
        Get-ComparableLog (Read-Log $log) | Should -BeExactly (Get-ComparableLog $expected)
        Get-Call $environment | Where-Object { $_ -like 'pnputil /*' } | Should -BeNullOrEmpty
        Get-PublishedName | Should -BeExactly @('oem12.inf', 'oem14.inf', 'oem3.inf')
    }
} }
