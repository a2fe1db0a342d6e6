# The install script where Wine cannot reach: which pnputil it runs for the
# host's bitness (tests/detection/wine/Install.Tests.ps1 runs the rest on a
# Win32 registry and file system), and the language mode it refuses.
# The pnputil is System32's, or Sysnative's from 32-bit PowerShell on 64-bit
# Windows; in Constrained Language Mode the script exits 24 before it writes
# any log.

BeforeAll {
    $ScriptPath = [System.IO.Path]::GetFullPath((Join-Path $PSScriptRoot '../../deploy/Uninstall-KestrovanDriver.ps1'))
    . $ScriptPath
}

Describe 'The pnputil that the install script runs' {
    BeforeAll { $windir = $env:windir }
    AfterAll { $env:windir = $windir }

    It '<Process>: <Expected>' -ForEach @(
        @{ Process = '64-bit PowerShell, or 32-bit Windows'; Wow64 = $false; Windir = 'C:\Windows'; Expected = 'C:\Windows\System32\pnputil.exe' }
        @{ Process = '32-bit PowerShell on 64-bit Windows'; Wow64 = $true; Windir = 'C:\Windows'; Expected = 'C:\Windows\Sysnative\pnputil.exe' }
        @{ Process = '32-bit PowerShell on 64-bit Windows, windir ending in a backslash'; Wow64 = $true; Windir = 'D:\WINNT\'; Expected = 'D:\WINNT\Sysnative\pnputil.exe' }
    ) {
        Mock Test-Wow64Process { $Wow64 }
        $env:windir = $Windir
        Get-PnputilPath | Should -BeExactly $Expected
    }

    It 'fails without windir, rather than run a pnputil found elsewhere' {
        Mock Test-Wow64Process { $false }
        $env:windir = $null
        { Get-PnputilPath } | Should -Throw '*windir*'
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
