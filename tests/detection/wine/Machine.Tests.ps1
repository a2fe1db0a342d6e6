# The program and its detection rule on one machine: a Wine prefix whose
# registry and C:\windows\inf hold the product's queues, driver key and
# published INF beside another maker's, with the test bed's stand-ins as
# rundll32 (printui) and pnputil acting on that same state. The real
# kestrovan-uninstall.exe runs on it, and the real detection script, in a
# PowerShell for Windows process of its own as an engine starts it, says
# what is left before and after.
#
# Runs in PowerShell for Windows under Wine (pwsh-win.sh) with the ANSI code
# page 936, in which the pnputil stand-in writes its listing, with
# KESTROVAN_PROGRAM naming the program (a Unix path) and the stand-ins in the
# prefix's system32 (WINEDLLOVERRIDES=rundll32.exe,pnputil.exe=n).
#
# The script runs with -Verbose every time, so that every outcome it can
# give prints something: a run that prints nothing at all is never taken
# for "left".
#
# The machine: two queues on the product's driver and one on another
# maker's, both drivers under Windows x64\Drivers\Version-3, and in
# C:\windows\inf the product's package as oem7.inf (UTF-16LE) and another
# maker's as oem3.inf (code page 936). printui's /dl deletes the queue's key
# and /dd the driver's key in the native environment; pnputil
# (STANDIN_PNPUTIL_INF_FOLDER) renders its Chinese listing from the INF
# files present and -d deletes that oem<N>.inf. Rows, each checked byte for
# byte: "left" with every item before the program; "removed" after it, with
# the other maker's queue, driver and package still there; "left", naming
# what stayed, when printui or pnputil -d fails and changes nothing; "left"
# with only the Windows NT x86 driver key when the driver is there for
# 32-bit clients too (/dd without an environment removes the native one
# only); and, for a run cut off as the driver is deleted
# (STANDIN_RUNDLL32_END_CALLER_ON=/dd ends the program), "left" with the
# driver key and the package, and after a second run still "left" with the
# driver key: the second run finds no queue on the driver, so it does not
# delete it (the administrator's guide tells how).

BeforeDiscovery {
    if (-not $IsWindows) { throw 'these tests run in PowerShell for Windows (tests/detection/wine/pwsh-win.sh)' }
}

BeforeAll {
    . (Join-Path $PSScriptRoot 'WineMachine.ps1')
    $Script = [System.IO.Path]::GetFullPath((Join-Path $PSScriptRoot '../../../deploy/Test-KestrovanRemoved.ps1'))
    # The suite's INF fixtures, with the CR LF line ends that INF files have;
    # the other maker's with a Chinese name, written in code page 936.
    . (Join-Path $PSScriptRoot '../InfFixtures.ps1')
    $ProductInf = $ProductInf.Replace("`n", "`r`n")
    $OtherMakerInf = $OtherMakerInf.Replace("`n", "`r`n").Replace('"Contoso Imaging"', '"康图索 Imaging"')

    # The machine before the program: two queues on the product's driver and
    # one on another maker's; both drivers in the native environment; the
    # product's package published as oem7.inf (UTF-16LE, as makers ship
    # them) and another maker's as oem3.inf (code page 936, no byte order
    # mark). -X86 adds the product's driver for 32-bit clients as well.
    function Reset-Machine([switch] $X86) {
        Clear-Machine

        Add-Queue 'Office' $Driver
        Add-Queue 'Hallway' 'Contoso Universal PCL6'
        Add-Queue 'Annex' $Driver
        Add-DriverKey 'Windows x64' $Driver
        Add-DriverKey 'Windows x64' 'Contoso Universal PCL6'
        if ($X86) { Add-DriverKey 'Windows NT x86' $Driver }
        [System.IO.File]::WriteAllBytes("$InfFolder\oem7.inf",
            [byte[]] (@(0xFF, 0xFE) + [System.Text.Encoding]::Unicode.GetBytes($ProductInf)))
        [System.IO.File]::WriteAllBytes("$InfFolder\oem3.inf", [System.Text.Encoding]::GetEncoding(936).GetBytes($OtherMakerInf))
    }

    # Runs a program with its standard output and standard error captured
    # and the given environment variables added; standard input stays the
    # console's, as an engine leaves it.
    function Invoke-Captured([string] $Path, [string[]] $Arguments, [hashtable] $Environment = @{}) {
        $start = [System.Diagnostics.ProcessStartInfo]::new($Path)
        foreach ($argument in $Arguments) { $start.ArgumentList.Add($argument) }
        foreach ($name in $Environment.Keys) { $start.Environment[$name] = $Environment[$name] }
        $start.RedirectStandardOutput = $true
        $start.RedirectStandardError = $true
        $start.UseShellExecute = $false
        $process = [System.Diagnostics.Process]::Start($start)
        $stderr = $process.StandardError.ReadToEndAsync()
        $stdout = $process.StandardOutput.ReadToEnd()
        $process.WaitForExit()
        return @{ ExitCode = $process.ExitCode; Stdout = $stdout.Replace("`r`n", "`n"); Stderr = $stderr.Result.Replace("`r`n", "`n") }
    }

    # The program, with the pnputil stand-in over C:\windows\inf and any
    # stand-in settings given.
    function Invoke-Program([hashtable] $StandIn = @{}) {
        $environment = @{ STANDIN_PNPUTIL_INF_FOLDER = $InfFolder }
        foreach ($name in $StandIn.Keys) { $environment[$name] = $StandIn[$name] }
        return Invoke-Captured $Program @() $environment
    }

    # The detection script as an engine runs it, with -Verbose.
    function Invoke-Detection {
        return Invoke-Captured $Pwsh @('-NoProfile', '-NonInteractive', '-ExecutionPolicy', 'Bypass', '-File', $Script, '-Verbose')
    }

    function Format-Left([string[]] $Items) {
        return (@($Items | ForEach-Object { "VERBOSE: left: $_`n" }) -join '')
    }

    $QueueLines = @("queue 'Annex' uses the driver", "queue 'Office' uses the driver")
    $DriverKeyLine = "driver key HKLM\$Environments\Windows x64\Drivers\Version-3\$Driver"
    $X86DriverKeyLine = "driver key HKLM\$Environments\Windows NT x86\Drivers\Version-3\$Driver"
    $PackageLine = 'package oem7.inf (provider Kestrovan, version 286.123.0.0)'
    $Removed = "$Driver removed`n"
}

AfterAll { $Hklm.Close() }

Describe 'The program and the detection script on one machine' {
    It 'before the program: left, naming every queue, the driver key and the package' {
        Reset-Machine
        $check = Invoke-Detection
        $check.Stderr | Should -BeExactly ''
        $check.Stdout | Should -BeExactly (Format-Left ($QueueLines + $DriverKeyLine + $PackageLine))
        $check.ExitCode | Should -Be 0
    }

    It 'after the program: removed, and the other maker''s queue, driver and package are still there' {
        Reset-Machine
        $run = Invoke-Program
        $run.ExitCode | Should -Be 0
        $run.Stdout | Should -Match 'pnputil -d oem7\.inf'

        $check = Invoke-Detection
        $check.Stderr | Should -BeExactly ''
        $check.Stdout | Should -BeExactly $Removed
        $check.ExitCode | Should -Be 0
        Test-Key "$Printers\Hallway" | Should -BeTrue
        Test-Key "$Environments\Windows x64\Drivers\Version-3\Contoso Universal PCL6" | Should -BeTrue
        Test-Path -LiteralPath "$InfFolder\oem3.inf" | Should -BeTrue
    }

    It 'after the program, when <Tool> fails and changes nothing: left, naming what stayed' -ForEach @(
        @{ Tool = 'printui'; StandIn = @{ STANDIN_RUNDLL32_NO_EFFECT = '1'; STANDIN_RUNDLL32_EXIT = '5' }
            Left = 'queues and driver key' }
        @{ Tool = 'pnputil -d'; StandIn = @{ STANDIN_PNPUTIL_NO_EFFECT = '1'; STANDIN_PNPUTIL_DELETE_EXIT = '2' }
            Left = 'package' }
    ) {
        Reset-Machine
        (Invoke-Program $StandIn).ExitCode | Should -Be 0
        $expected = if ($Left -eq 'package') { @($PackageLine) } else { $QueueLines + $DriverKeyLine }
        $check = Invoke-Detection
        $check.Stderr | Should -BeExactly ''
        $check.Stdout | Should -BeExactly (Format-Left $expected)
        $check.ExitCode | Should -Be 0
    }

    It 'with the driver for 32-bit clients as well: left after the program, naming only that driver key' {
        # printui's /dd without an environment removes the native driver only.
        Reset-Machine -X86
        (Invoke-Program).ExitCode | Should -Be 0
        $check = Invoke-Detection
        $check.Stderr | Should -BeExactly ''
        $check.Stdout | Should -BeExactly (Format-Left @($X86DriverKeyLine))
        $check.ExitCode | Should -Be 0
    }

    It 'a run cut off after the queues are deleted, then a second run: left, naming the driver key that no queue leads to any more' {
        Reset-Machine
        $cut = Invoke-Program @{ STANDIN_RUNDLL32_END_CALLER_ON = '/dd' }
        $cut.ExitCode | Should -Be 1 -Because 'the stand-in ends the program as it starts deleting the driver'
        $check = Invoke-Detection
        $check.Stdout | Should -BeExactly (Format-Left @($DriverKeyLine, $PackageLine))

        # The second run finds no queue on the driver, so it does not delete
        # the driver: that is left for the administrator to remove.
        $second = Invoke-Program
        $second.ExitCode | Should -Be 0
        $second.Stdout | Should -Not -Match 'PrintUIEntry /dd'
        $check = Invoke-Detection
        $check.Stderr | Should -BeExactly ''
        $check.Stdout | Should -BeExactly (Format-Left @($DriverKeyLine))
        $check.ExitCode | Should -Be 0
    }
}
