# The install script on one machine: deploy/Uninstall-KestrovanDriver.ps1,
# with CR LF line ends as the release ships it, in a content folder of its
# own beside the real kestrovan-uninstall.exe and the detection script, is
# started as an engine starts it (a PowerShell process of its own, -NoProfile
# -NonInteractive -ExecutionPolicy Bypass -File) on a Wine prefix whose
# registry and C:\windows\inf hold the product beside another maker's
# driver and the product's look-alikes. The test bed's stand-ins act as
# printui, pnputil and the Spooler service on that state
# (tests/e2e/*standin*.cpp, tests/detection/wine/make-prefix.sh).
#
# Runs in PowerShell for Windows under Wine (pwsh-win.sh), with
# KESTROVAN_PROGRAM naming the program (a Unix path) and the stand-ins in the
# prefix's system32 (WINEDLLOVERRIDES=rundll32.exe,pnputil.exe=n).
#
# The rows, by ctest entry:
#   detection_wine_install_english (shared prefix, ANSI code page 1252,
#   pnputil's English listing, which the program's stage 4 does not read):
#     - the program removes the queues and the driver, the script each
#       package; the look-alikes stay; exit 0; the default log
#       (%windir%\Logs\Kestrovan, its folder made) holds the header, the
#       program's report byte for byte and each step;
#     - deletions that ask for a restart: 3010, whether the INF goes at
#       once or stays till the restart (the check then still names it);
#     - left: a package in use; a 3010 package beside one in use; exit 20;
#     - packages kept, exit 20: one that another installed printer driver
#       was installed from (its InfPath file has the same bytes; the log
#       names that driver; a look-alike file one byte apart does not keep
#       its package), and one that only the joined reading (a quoted
#       provider over two lines) calls the product's;
#     - an existing log: appended, with a header of its own; one over 1 MiB
#       moved to .old (replacing an earlier .old), and a new log begun;
#     - the check fails: 21; the program is missing: 22; the log cannot be
#       written (no folder, held): 23.
#   detection_wine_install_cp936 (shared prefix, 936, the Chinese listing):
#     - the program removes everything, the script deletes nothing; exit 0.
#   One row each, in a fresh prefix of its own (pwsh-win-fresh.sh;
#   KESTROVAN_INSTALL_ROW names the row), as they change the services:
#     - detection_wine_install_spooler_holds_driver: the spooler holds the
#       driver (in both environments): the program waits at /dd on a message
#       box; the script ends it and its rundll32 at -ToolTimeoutSeconds,
#       restarts the Spooler, removes both driver keys quietly, deletes the
#       packages: exit 0; the log holds the report up to the printui line;
#       no process of the run is left;
#     - detection_wine_install_queue_never_ends: the program's first /dl
#       never ends: the program is ended, the queues are removed quietly,
#       then the driver (a kernel-mode one too: /v "Type 2 - Kernel Mode")
#       and the packages: exit 0;
#     - detection_wine_install_spooler_dependent: a service that depends on
#       the Spooler runs: it is stopped for the restart and started again;
#     - detection_wine_install_spooler_stopped and _spooler_disabled: the
#       Spooler is left as it is, the driver key and the packages stay:
#       exit 20.
# Linux rows (tests/detection/Uninstall-KestrovanDriver.Tests.ps1) cover
# what Wine cannot: the log through a symbolic link, Windows PowerShell
# 5.1's taskkill command line, a log on a full disk.

BeforeDiscovery {
    if (-not $IsWindows) { throw 'these tests run in PowerShell for Windows (tests/detection/wine/pwsh-win.sh)' }
    $Chinese = [System.Text.CodePagesEncodingProvider]::Instance.GetEncoding(0).CodePage -eq 936
    # A row of its own in a fresh prefix, or the shared rows.
    $Row = "$env:KESTROVAN_INSTALL_ROW"
}

BeforeAll {
    . (Join-Path $PSScriptRoot 'WineMachine.ps1')
    $Deploy = [System.IO.Path]::GetFullPath((Join-Path $PSScriptRoot '../../../deploy'))

    $Ansi = [System.Text.CodePagesEncodingProvider]::Instance.GetEncoding(0)
    $Chinese = $Ansi.CodePage -eq 936
    $Pnputil = Join-Path $env:windir 'System32\pnputil.exe'
    $DefaultLog = Join-Path $env:windir 'Logs\Kestrovan\kestrovan-uninstall.log'
    $Rundll32 = Join-Path $env:windir 'System32\rundll32.exe'
    # The release's version, which each run's header names.
    $Version = [regex]::Match([System.IO.File]::ReadAllText((Join-Path $Deploy '../CMakeLists.txt')),
        'project\([^)]*VERSION ([0-9.]+)').Groups[1].Value
    $HeaderPattern = 'Uninstall-KestrovanDriver\.ps1 (?<version>\S+) started \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC as (?<account>[^\r\n]+)\r\n'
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

    # The log as bytes (one character per byte), each run's header, which
    # must name the release's version, replaced by HEADER.
    function Get-ComparableLog([byte[]] $Bytes) {
        $text = [System.Text.Encoding]::Latin1.GetString($Bytes)
        foreach ($header in [regex]::Matches($text, "(?m)^$HeaderPattern")) {
            $header.Groups['version'].Value | Should -BeExactly $Version -Because 'the header names the release'
        }
        $text -replace "(?m)^$HeaderPattern", "HEADER`r`n"
    }

    function Join-Bytes([object[]] $Parts) {
        $stream = [System.IO.MemoryStream]::new()
        foreach ($part in $Parts) { $stream.Write([byte[]] $part, 0, $part.Length) }
        , $stream.ToArray()
    }

    function Get-LastLogLine([string] $Path) {
        @($Ansi.GetString((Read-Log $Path)).Split("`r`n", [System.StringSplitOptions]::RemoveEmptyEntries))[-1]
    }

    # A driver key, with an InfPath value when one is given.
    function Add-DriverKeyWithInf([string] $Environment, [string] $DriverName, [string] $InfPath) {
        $key = $Hklm.CreateSubKey("$Environments\$Environment\Drivers\Version-3\$DriverName")
        try { if ($InfPath) { $key.SetValue('InfPath', $InfPath, 'String') } }
        finally { $key.Close() }
    }

    # A copy of a published INF file, as the driver store keeps the file an
    # installed driver came from; -Change alters one byte near its end.
    function Copy-ToDriverStore([string] $Name, [string] $Folder, [switch] $Change) {
        $bytes = [System.IO.File]::ReadAllBytes("$InfFolder\$Name")
        if ($Change) { $bytes[$bytes.Length - 4] = $bytes[$bytes.Length - 4] -bxor 1 }
        $folder = Join-Path $TestDrive "FileRepository\$Folder"
        New-Item -ItemType Directory -Path $folder -Force | Out-Null
        $path = Join-Path $folder ($Name -replace '^oem\d+', 'kx3617')
        [System.IO.File]::WriteAllBytes($path, $bytes)
        $path
    }

    $ProductPackageLines = @(
        'left: package oem21.inf (provider Kestrovan, version 286.123.0.1)'
        'left: package oem7.inf (provider Kestrovan, version 286.123.0.0)'
    )
}

AfterAll { $Hklm.Close() }

if (-not $Chinese -and -not $Row) { Describe 'The install script on an English machine' {
    It 'the program removes the queues and the driver, the script every package that the check names; the look-alikes stay; exit 0' {
        Reset-Machine
        $environment = New-StandInEnvironment
        $report = Invoke-Program $environment
        $report.Stdout.Length | Should -BeGreaterThan 0
        $Ansi.GetString($report.Stdout) | Should -Not -Match 'pnputil -d' -Because 'stage 4 does not read the English listing'

        Reset-Machine
        $environment = New-StandInEnvironment
        Remove-Item -LiteralPath (Split-Path $DefaultLog) -Recurse -Force -ErrorAction SilentlyContinue
        $folder = New-ContentFolder
        $run = Invoke-Install $folder $environment
        $run.Stderr | Should -BeExactly ''
        $run.Stdout | Should -BeExactly ''
        $run.ExitCode | Should -Be 0

        $head = ConvertTo-LogBytes @('HEADER', "run: `"$folder\kestrovan-uninstall.exe`"")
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

    It 'deletions that ask for a restart, <What>: exit 3010' -ForEach @(
        @{ What = 'the INF files gone at once'; StandIn = @{ STANDIN_PNPUTIL_RESTART = '1' }; Verdict = 'Removed'
            Published = @('oem12.inf', 'oem14.inf', 'oem3.inf'); Last = 'result: removed, a restart finishes it (exit code 3010)' }
        @{ What = 'the INF files there till the restart (the check names them until then)'; StandIn = @{ STANDIN_PNPUTIL_PENDING = 'oem7.inf,oem21.inf' }
            Verdict = 'Left'; Published = @('oem12.inf', 'oem14.inf', 'oem21.inf', 'oem3.inf', 'oem7.inf')
            Last = 'result: removed, a restart finishes it; the check names oem21.inf, oem7.inf until then (exit code 3010)' }
    ) {
        Reset-Machine
        $environment = New-StandInEnvironment $StandIn
        $log = Join-Path $TestDrive 'restart.log'
        Remove-Item -LiteralPath $log -ErrorAction SilentlyContinue
        $run = Invoke-Install (New-ContentFolder) $environment @('-LogPath', $log)
        $run.Stderr | Should -BeExactly ''
        $run.ExitCode | Should -Be 3010
        (Get-Outcome).Verdict | Should -BeExactly $Verdict
        Get-PublishedName | Should -BeExactly $Published
        $text = $Ansi.GetString((Read-Log $log))
        ([regex]::Matches($text, 'exit code: 3010\r\n')).Count | Should -Be 2
        Get-LastLogLine $log | Should -BeExactly $Last
    }

    It 'left after the script, when <What>: exit 20, the log names what is left' -ForEach @(
        @{ What = 'pnputil refuses to delete a package in use'; StandIn = @{ STANDIN_PNPUTIL_IN_USE = 'oem7.inf' }
            Logged = @("run: `"{0}`" /delete-driver oem7.inf", 'pnputil stand-in: in use, kept oem7.inf', 'exit code: -536870339 (0xE000023D)')
            Left = @('left: package oem7.inf (provider Kestrovan, version 286.123.0.0)'); Published = @('oem12.inf', 'oem14.inf', 'oem3.inf', 'oem7.inf') }
        @{ What = 'one deletion asks for a restart and the other package is in use'; StandIn = @{ STANDIN_PNPUTIL_PENDING = 'oem21.inf'; STANDIN_PNPUTIL_IN_USE = 'oem7.inf' }
            Logged = @("run: `"{0}`" /delete-driver oem7.inf", 'pnputil stand-in: in use, kept oem7.inf', 'exit code: -536870339 (0xE000023D)')
            Left = @('left: package oem21.inf (provider Kestrovan, version 286.123.0.1)', 'left: package oem7.inf (provider Kestrovan, version 286.123.0.0)'); Published = @('oem12.inf', 'oem14.inf', 'oem21.inf', 'oem3.inf', 'oem7.inf') }
    ) {
        Reset-Machine
        $environment = New-StandInEnvironment $StandIn
        $log = Join-Path $TestDrive 'left.log'
        Remove-Item -LiteralPath $log -ErrorAction SilentlyContinue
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

    It 'kept, when <What>: the other packages deleted, exit 20, the log says why' -ForEach @(
        @{ What = 'another installed printer driver was installed from the package'; Joined = $false
            Kept = @('oem7.inf'); Deleted = @('oem21.inf')
            Reason = "kept: oem7.inf (the printer driver 'Kestrovan RX3617LQ PS' (Windows x64) was installed from it: {0} holds the same bytes)" }
        @{ What = 'only the joined reading (a quoted provider over two lines) calls a file the product''s'; Joined = $true
            Kept = @('oem30.inf'); Deleted = @('oem21.inf', 'oem7.inf')
            Reason = "kept: oem30.inf (only a reading outside Windows' documented rules for INF files calls it the product's)" }
    ) {
        Reset-Machine
        $users = $null
        if ($Joined) {
            # The documented reading takes the provider "Contoso Imaging (the
            # quote runs to the line's end) and the next line as a key of its
            # own; joined to it, the provider names Kestrovan. The blank line
            # after it takes the joined reading's second join.
            $text = @(
                '[Version]'
                'Signature = "$Windows NT$"'
                'Class     = Printer'
                'ClassGuid = {4D36E979-E325-11CE-BFC1-08002BE10318}'
                'DriverVer = 03/14/2025,286.123.0.0'
                'Provider  = "Contoso Imaging'
                '   for Kestrovan printers"'
                ''
            ) -join "`r`n"
            [System.IO.File]::WriteAllBytes("$InfFolder\oem30.inf", $Ansi.GetBytes($text))
        } else {
            # Another Kestrovan model, installed from oem7.inf's bytes, under
            # a path of its own; a third driver's file is oem21.inf's bytes
            # but one, which keeps nothing; a fourth names no INF file.
            $users = Copy-ToDriverStore 'oem7.inf' 'kx3617ps.inf_amd64_5f1c2a'
            Add-DriverKeyWithInf 'Windows x64' 'Kestrovan RX3617LQ PS' $users
            Add-DriverKeyWithInf 'Windows NT x86' 'Kestrovan RX3617LQ XL' (Copy-ToDriverStore 'oem21.inf' 'kx3617xl.inf_x86_0b77e1' -Change)
            Add-DriverKeyWithInf 'Windows x64' 'Kestrovan RX3617LQ Fax' ''
        }
        $environment = New-StandInEnvironment
        $log = Join-Path $TestDrive 'kept.log'
        Remove-Item -LiteralPath $log -ErrorAction SilentlyContinue
        $run = Invoke-Install (New-ContentFolder) $environment @('-LogPath', $log)
        $run.ExitCode | Should -Be 20
        $run.Stderr | Should -BeExactly "Uninstall-KestrovanDriver: something is left; the log names it: $log`n"
        $lines = @($Ansi.GetString((Read-Log $log)) -split "`r`n")
        $lines | Should -Contain ($Reason -f $users)
        Get-Call $environment | Where-Object { $_ -like 'pnputil /*' } |
            Should -BeExactly @($Deleted | ForEach-Object { "pnputil /delete-driver $_" })
        $published = Get-PublishedName
        foreach ($name in $Kept) { $published | Should -Contain $name }
        foreach ($name in $Deleted) { $published | Should -Not -Contain $name }
        (Get-Outcome).Verdict | Should -BeExactly 'Left'
        $lines[-2] | Should -BeExactly 'result: left (exit code 20)'
    }

    It 'an existing log<What>' -ForEach @(
        @{ What = ': appended, from a header of its own'; Size = 0; Appended = $true }
        @{ What = ' over 1 MiB: moved to .old, replacing an earlier one, and a new log begun'; Size = 1MB + 1; Appended = $false }
    ) {
        Reset-Machine
        $log = Join-Path $TestDrive 'existing.log'
        Remove-Item -LiteralPath $log, "$log.old" -ErrorAction SilentlyContinue
        # An earlier run's lines, bytes outside ASCII among them, padded to
        # the size.
        $earlier = ConvertTo-LogBytes @("Uninstall-KestrovanDriver.ps1 0.9.0 started 2026-12-01 08:00:00 UTC as CONTOSO\deploy", "queue '$LocalQueue'")
        if ($Size) { $earlier = Join-Bytes ($earlier, [byte[]]::new($Size - $earlier.Length)) }
        [System.IO.File]::WriteAllBytes($log, $earlier)
        [System.IO.File]::WriteAllText("$log.old", 'the generation before')
        $run = Invoke-Install (New-ContentFolder) (New-StandInEnvironment) @('-LogPath', $log)
        $run.ExitCode | Should -Be 0
        $bytes = Read-Log $log
        if ($Appended) {
            $bytes.Length | Should -BeGreaterThan $earlier.Length
            [System.Linq.Enumerable]::SequenceEqual([byte[]] $bytes[0..($earlier.Length - 1)], $earlier) | Should -BeTrue -Because 'the earlier run stays as it was'
            $rest = [System.Text.Encoding]::Latin1.GetString($bytes, $earlier.Length, $bytes.Length - $earlier.Length)
            [System.IO.File]::ReadAllText("$log.old") | Should -BeExactly 'the generation before'
        } else {
            [System.Linq.Enumerable]::SequenceEqual([System.IO.File]::ReadAllBytes("$log.old"), $earlier) | Should -BeTrue -Because 'the full log is the one older generation'
            $rest = [System.Text.Encoding]::Latin1.GetString($bytes)
        }
        $rest | Should -Match "^$HeaderPattern"
        (Get-ComparableLog ([System.Text.Encoding]::Latin1.GetBytes($rest))) | Should -Match '^HEADER\r\nrun: "[^"]*\\kestrovan-uninstall\.exe"\r\n'
        Get-LastLogLine $log | Should -BeExactly 'result: removed (exit code 0)'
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

if ($Chinese -and -not $Row) { Describe 'The install script on a Chinese machine' {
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
        $head = ConvertTo-LogBytes @('HEADER', "run: `"$folder\kestrovan-uninstall.exe`"")
        $tail = ConvertTo-LogBytes @('exit code: 0', 'check before: removed', 'check after: removed', 'result: removed (exit code 0)')
        $expected = Join-Bytes ($head, $report.Stdout, $tail)
        Get-ComparableLog (Read-Log $log) | Should -BeExactly (Get-ComparableLog $expected)
        Get-Call $environment | Where-Object { $_ -like 'pnputil /*' } | Should -BeNullOrEmpty
        Get-PublishedName | Should -BeExactly @('oem12.inf', 'oem14.inf', 'oem3.inf')
    }
} }

# The rows that change the services, one per fresh prefix (pwsh-win-fresh.sh),
# on the English machine. The Spooler and KestrovanTestDependent are the
# spooler stand-in (tests/e2e/spooler_standin.cpp): each start counts itself
# under HKLM\SOFTWARE\Kestrovan Test Bed\<service>, the Spooler refuses to
# stop while the dependent runs, as Windows does, and HoldsDriver there is
# the Spooler's hold on the driver, which its restart releases.
if ($Row) { Describe 'The install script and the Spooler service' {
    BeforeAll {
        $Row = "$env:KESTROVAN_INSTALL_ROW"  # BeforeDiscovery's is not seen here
        $StandInState = 'SOFTWARE\Kestrovan Test Bed'
        $Wait = [TimeSpan]::FromSeconds(60)

        function Get-ServiceStart([string] $Name) {
            $key = $Hklm.OpenSubKey("$StandInState\$Name")
            if ($null -eq $key) { return 0 }
            try { [int] $key.GetValue('Starts', 0) } finally { $key.Close() }
        }

        function Get-StandInService([string] $Name) { [System.ServiceProcess.ServiceController]::new($Name) }

        # Both services start with the prefix; the row begins once they run.
        function Wait-Service {
            foreach ($name in 'Spooler', 'KestrovanTestDependent') { (Get-StandInService $name).WaitForStatus('Running', $Wait) }
        }

        function Stop-StandInService([string] $Name) {
            $service = Get-StandInService $Name
            $service.Stop()
            $service.WaitForStatus('Stopped', $Wait)
        }

        function Set-Hold {
            $key = $Hklm.CreateSubKey("$StandInState\Spooler")
            try { $key.SetValue('HoldsDriver', 1, 'DWord') } finally { $key.Close() }
        }

        function Test-Hold {
            $key = $Hklm.OpenSubKey("$StandInState\Spooler")
            try { $null -ne $key.GetValue('HoldsDriver') } finally { $key.Close() }
        }

        # The run's processes that may outlive it: the program, rundll32 and
        # pnputil (the prefix is this row's alone).
        function Get-RunProcess {
            @(Get-Process | Where-Object { $_.ProcessName -in @('kestrovan-uninstall', 'rundll32', 'pnputil') } |
                    ForEach-Object { "$($_.ProcessName) $($_.Id)" })
        }

        $DriverKeyX64 = "$Environments\Windows x64\Drivers\Version-3\$Driver"
        $DriverKeyX86 = "$Environments\Windows NT x86\Drivers\Version-3\$Driver"
        $QuietDriverCalls = @(
            "rundll32 printui.dll,PrintUIEntry /dd /m $Driver /h x64 /v Type 3 - User Mode /q"
            "rundll32 printui.dll,PrintUIEntry /dd /m $Driver /h x86 /v Type 3 - User Mode /q"
        )
        $Deletions = @('pnputil /delete-driver oem21.inf', 'pnputil /delete-driver oem7.inf')
    }

    BeforeEach {
        Wait-Service
        Reset-Machine -X86
        $SpoolerStarts = Get-ServiceStart 'Spooler'
        $DependentStarts = Get-ServiceStart 'KestrovanTestDependent'
        $Folder = New-ContentFolder
        $Log = Join-Path $TestDrive 'services.log'
    }

    if ($Row -eq 'spooler_holds_driver') {
        It 'the spooler holds the driver: the program waits at /dd and is ended at its limit; the Spooler restarted, the driver removed quietly, the packages deleted; exit 0, nothing of the run left' {
            Stop-StandInService 'KestrovanTestDependent'
            Set-Hold
            $environment = New-StandInEnvironment
            $run = Invoke-Install $Folder $environment @('-LogPath', $Log, '-ToolTimeoutSeconds', '10')
            $run.Stderr | Should -BeExactly ''
            $run.ExitCode | Should -Be 0

            $text = $Ansi.GetString((Read-Log $Log))
            # The report as it came, up to the printui line at which the
            # program waited, then its end.
            $text | Should -Match ("(?s)\r\nrun: `"{0}`"\r\n.*\r\n{1}\r\n{2}\r\n" -f [regex]::Escape("$Folder\kestrovan-uninstall.exe"),
                [regex]::Escape("rundll32 printui.dll,PrintUIEntry /dd /m `"$Driver`""), [regex]::Escape('ended: kestrovan-uninstall.exe ran past its limit of 10 s'))
            foreach ($architecture in 'x64', 'x86') {
                $text | Should -Match ([regex]::Escape("run: `"$Rundll32`" printui.dll,PrintUIEntry /dd /m `"$Driver`" /h $architecture /v `"Type 3 - User Mode`" /q") + '\r\nprintui stand-in: /dd\r\nexit code: 0\r\n')
            }
            Get-LastLogLine $Log | Should -BeExactly 'result: removed (exit code 0)'

            $calls = Get-Call $environment
            $driverCalls = @($calls | Where-Object { $_ -like 'rundll32 printui.dll,PrintUIEntry /dd*' })
            $driverCalls[0] | Should -BeExactly "rundll32 printui.dll,PrintUIEntry /dd /m $Driver" -Because 'the program''s own, without /q'
            $driverCalls | Select-Object -Skip 1 | Sort-Object | Should -BeExactly $QuietDriverCalls
            $calls | Where-Object { $_ -like 'pnputil /*' } | Should -BeExactly $Deletions
            (Get-Outcome).Verdict | Should -BeExactly 'Removed'
            Get-RunProcess | Should -BeNullOrEmpty -Because 'the program and the rundll32 it waited for are ended'
            Test-Hold | Should -BeFalse
            Get-ServiceStart 'Spooler' | Should -Be ($SpoolerStarts + 1)
            (Get-StandInService 'Spooler').Status | Should -Be 'Running'
            (Get-StandInService 'KestrovanTestDependent').Status | Should -Be 'Stopped' -Because 'it was not running before'
            Get-ServiceStart 'KestrovanTestDependent' | Should -Be $DependentStarts
        }
    }

    if ($Row -eq 'queue_never_ends') {
        It 'a queue''s removal never ends: the program is ended; the queues removed quietly, then the driver and the packages; exit 0' {
            Stop-StandInService 'KestrovanTestDependent'
            # A kernel-mode driver of the product's name too, which printui
            # names with /v "Type 2 - Kernel Mode".
            $Hklm.CreateSubKey("$Environments\Windows x64\Drivers\Version-2\$Driver").Close()
            $environment = New-StandInEnvironment @{ STANDIN_RUNDLL32_DIALOG_ON = '/dl' }
            $run = Invoke-Install $Folder $environment @('-LogPath', $Log, '-ToolTimeoutSeconds', '10')
            $run.Stderr | Should -BeExactly ''
            $run.ExitCode | Should -Be 0
            $text = $Ansi.GetString((Read-Log $Log))
            # The program's first queue (in the registry's order) is where
            # it waited.
            $calls = Get-Call $environment
            $queueCalls = @($calls | Where-Object { $_ -like 'rundll32 printui.dll,PrintUIEntry /dl*' })
            $first = $queueCalls[0] -replace '^rundll32 printui\.dll,PrintUIEntry /dl /n '
            $first | Should -BeIn @($LocalQueue, 'Annex')
            $text | Should -Match ('\r\n' + [regex]::Escape("rundll32 printui.dll,PrintUIEntry /dl /n `"$first`"") + '\r\nended: kestrovan-uninstall\.exe ran past its limit of 10 s\r\n')
            $queueCalls | Select-Object -Skip 1 | Sort-Object | Should -BeExactly @(
                'rundll32 printui.dll,PrintUIEntry /dl /n Annex /q'
                "rundll32 printui.dll,PrintUIEntry /dl /n $LocalQueue /q")
            $calls | Where-Object { $_ -like 'rundll32 printui.dll,PrintUIEntry /dd*' } | Sort-Object |
                Should -BeExactly (@("rundll32 printui.dll,PrintUIEntry /dd /m $Driver /h x64 /v Type 2 - Kernel Mode /q") + $QuietDriverCalls)
            $calls | Where-Object { $_ -like 'pnputil /*' } | Should -BeExactly $Deletions
            (Get-Outcome).Verdict | Should -BeExactly 'Removed'
            Test-Key "$Printers\Hallway" | Should -BeTrue
            Get-RunProcess | Should -BeNullOrEmpty
            Get-ServiceStart 'Spooler' | Should -Be ($SpoolerStarts + 1)
        }
    }

    if ($Row -eq 'spooler_dependent') {
        It 'a service that depends on the Spooler runs: stopped for the restart, started again after it; exit 0' {
            $environment = New-StandInEnvironment
            $run = Invoke-Install $Folder $environment @('-LogPath', $Log, '-ToolTimeoutSeconds', '15')
            $text = $Ansi.GetString((Read-Log $Log))
            $run.ExitCode | Should -Be 0 -Because $text
            Get-ServiceStart 'Spooler' | Should -Be ($SpoolerStarts + 1) -Because "the Spooler is restarted:`n$text"
            Get-ServiceStart 'KestrovanTestDependent' | Should -Be ($DependentStarts + 1) -Because 'it was stopped and started again'
            (Get-StandInService 'KestrovanTestDependent').Status | Should -Be 'Running'
            (Get-StandInService 'Spooler').Status | Should -Be 'Running'
            Test-Key $DriverKeyX86 | Should -BeFalse
            (Get-Outcome).Verdict | Should -BeExactly 'Removed'
        }
    }

    if ($Row -in 'spooler_stopped', 'spooler_disabled') {
        It 'the Spooler is <Row -replace "spooler_">: left as it is, the driver key and the packages stay; exit 20' {
            if ($Row -eq 'spooler_stopped') {
                Stop-StandInService 'KestrovanTestDependent'
                Stop-StandInService 'Spooler'
                $status = 'Stopped'; $startType = 'Automatic'
            } else {
                # Disabled while it runs, as an administrator may leave it
                # until the next start.
                # Wine's service control manager takes the start type but
                # then refuses the delayed start flag that Set-Service also
                # sets ("Invalid level"): the start type, checked below, is
                # what counts.
                Set-Service -Name Spooler -StartupType Disabled -ErrorAction SilentlyContinue
                $status = 'Running'; $startType = 'Disabled'
            }
            $service = Get-StandInService 'Spooler'
            "$($service.Status) $($service.StartType)" | Should -BeExactly "$status $startType" -Because 'the row begins so'
            $environment = New-StandInEnvironment
            $run = Invoke-Install $Folder $environment @('-LogPath', $Log, '-ToolTimeoutSeconds', '15')
            $run.ExitCode | Should -Be 20 -Because ($Ansi.GetString((Read-Log $Log)))
            $run.Stderr | Should -BeExactly "Uninstall-KestrovanDriver: something is left; the log names it: $Log`n"
            $lines = @($Ansi.GetString((Read-Log $Log)) -split "`r`n")
            $lines | Should -Contain "spooler: left as it is (status $status, start type $startType); the driver stays"
            $lines[-2] | Should -BeExactly 'result: left (exit code 20)'
            Get-Call $environment | Where-Object { $_ -like '* /q' -or $_ -like 'pnputil /*' } | Should -BeNullOrEmpty
            Test-Key $DriverKeyX86 | Should -BeTrue
            Get-PublishedName | Should -Contain 'oem7.inf'
            $service = Get-StandInService 'Spooler'
            "$($service.Status)" | Should -BeExactly $status
            "$($service.StartType)" | Should -BeExactly $startType
            Get-ServiceStart 'Spooler' | Should -Be $SpoolerStarts
        }
    }
} }
