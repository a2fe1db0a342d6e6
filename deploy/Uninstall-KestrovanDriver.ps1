<#
.SYNOPSIS
Removes the Kestrovan RX3617LQ PCL driver: the install command for Intune and
Configuration Manager, on every machine.

.DESCRIPTION
Runs kestrovan-uninstall.exe from this script's folder, then asks the check of
Test-KestrovanRemoved.ps1 (same folder) what is left, and deletes each driver
package it names with "pnputil /delete-driver oem<N>.inf" (no /uninstall, no
/force: a package in use stays). Then it asks the check again.

The log, in the ANSI code page, holds the program's standard output and
standard error as they came, then each command line run, its output and exit
code, and the check's outcome before and after the deletions.

  0     removed
  3010  removed; a deletion asked for a restart
  20    something is left; the log names it
  21    the check failed; the reason is the log's last line and on standard error
  22    kestrovan-uninstall.exe could not be started (nothing else ran)
  23    the log could not be written (nothing ran)
  24    an unexpected error of this script (standard error, and the log when open)

It asks nothing. Windows PowerShell 5.1 or PowerShell 7, as SYSTEM or an
administrator.

.PARAMETER LogPath
The log file, made anew each run. Default: %windir%\Temp\kestrovan-uninstall.log.

.EXAMPLE
powershell.exe -NoProfile -NonInteractive -ExecutionPolicy Bypass -File .\Uninstall-KestrovanDriver.ps1
#>
[CmdletBinding()]
param([string] $LogPath = '')

Set-StrictMode -Version 2.0
$ErrorActionPreference = 'Stop'

$ExitRemoved = 0
$ExitRestart = 3010
$ExitLeft = 20
$ExitCheckFailed = 21
$ExitProgramNotStarted = 22
$ExitLogNotWritten = 23
$ExitUnexpected = 24

$ProgramName = 'kestrovan-uninstall.exe'
$DetectionScriptName = 'Test-KestrovanRemoved.ps1'
# pnputil's ERROR_SUCCESS_REBOOT_REQUIRED: deleted, a restart finishes it.
$PnputilRestart = 3010

$script:Log = $null
$script:LogEncoding = $null

# --- The log: the program's bytes as they came, our lines in the ANSI code page

# GetACP's encoding, in which the program writes its report. PowerShell 7
# carries it in the code pages provider, which has none for code page 65001.
function Get-AnsiEncoding {
  if ($PSVersionTable.PSEdition -ne 'Core') { return [System.Text.Encoding]::Default }
  $encoding = [System.Text.CodePagesEncodingProvider]::Instance.GetEncoding(0)
  if ($encoding) { return $encoding }
  New-Object System.Text.UTF8Encoding $false
}

function Open-Log([string] $Path) {
  $script:LogEncoding = Get-AnsiEncoding
  $script:Log = [System.IO.File]::Open($Path, 'Create', 'Write', 'Read')
}

function Close-Log {
  if ($script:Log) { $script:Log.Dispose(); $script:Log = $null }
}

# Flushed at once, so that a run cut off leaves its log up to that point. A
# line end is added after bytes that lack one, so that our next line starts
# a line of its own.
function Write-LogBytes([byte[]] $Bytes) {
  if ($Bytes.Length -eq 0) { return }
  $script:Log.Write($Bytes, 0, $Bytes.Length)
  if ($Bytes[$Bytes.Length - 1] -ne 10) { $script:Log.Write([byte[]] (13, 10), 0, 2) }
  $script:Log.Flush()
}

function Write-LogLine([string] $Line) {
  Write-LogBytes $script:LogEncoding.GetBytes("$Line`r`n")
}

function Write-StandardError([string] $Line) {
  [Console]::Error.WriteLine("Uninstall-KestrovanDriver: $Line")
}

# The last line of the log, and standard error.
function Write-Failure([string] $Line) {
  if ($script:Log) { Write-LogLine $Line }
  Write-StandardError $Line
}

# --- Tools, by full path

function Test-Wow64Process { [Environment]::Is64BitOperatingSystem -and -not [Environment]::Is64BitProcess }

# A 32-bit process on 64-bit Windows sees SysWOW64 as System32; Sysnative is
# the 64-bit System32 for it.
function Get-PnputilPath {
  if (-not $env:windir) { throw 'the windir environment variable is not set' }
  $folder = if (Test-Wow64Process) { 'Sysnative' } else { 'System32' }
  "$($env:windir.TrimEnd('\'))\$folder\pnputil.exe"
}

# Runs a program, with its standard output and standard error read as bytes
# (both to their end, so that neither pipe fills and stalls it), from the
# system directory so that nothing is loaded from the engine's folder.
# Throws when it cannot be started.
function Invoke-Tool([string] $Path, [string] $Arguments) {
  $start = New-Object System.Diagnostics.ProcessStartInfo
  $start.FileName = $Path
  $start.Arguments = $Arguments
  $start.UseShellExecute = $false
  $start.RedirectStandardOutput = $true
  $start.RedirectStandardError = $true
  $start.WorkingDirectory = [Environment]::SystemDirectory
  $process = [System.Diagnostics.Process]::Start($start)
  try {
    $output = New-Object System.IO.MemoryStream
    $errors = New-Object System.IO.MemoryStream
    $errorCopy = $process.StandardError.BaseStream.CopyToAsync($errors)
    $process.StandardOutput.BaseStream.CopyTo($output)
    $errorCopy.Wait()
    $process.WaitForExit()
    @{ ExitCode = $process.ExitCode; Output = $output.ToArray(); Error = $errors.ToArray() }
  } finally { $process.Dispose() }
}

function Format-ExitCode([int] $Code) {
  if ($Code -lt 0) { return '{0} (0x{0:X8})' -f $Code }
  "$Code"
}

# Logs the command line, then runs it: its output as it came, its standard
# error after a line that says so, its exit code. Throws when it cannot be
# started.
function Invoke-LoggedTool([string] $Path, [string] $Arguments) {
  $line = "run: `"$Path`" $Arguments"
  Write-LogLine $line.TrimEnd()
  $run = Invoke-Tool $Path $Arguments
  Write-LogBytes $run.Output
  if ($run.Error.Length) {
    Write-LogLine 'standard error:'
    Write-LogBytes $run.Error
  }
  Write-LogLine "exit code: $(Format-ExitCode $run.ExitCode)"
  $run.ExitCode
}

# --- The check: Test-KestrovanRemoved.ps1's own, dot-sourced by the caller

# @{ Verdict = 'Removed' | 'Left' (Left) | 'Failed' (Reason) }, logged.
function Get-CheckOutcome([string] $When) {
  try { $outcome = Select-DetectionOutcome @(Get-DetectionOutcome *>&1) }
  catch { $outcome = @{ Verdict = 'Failed'; Reason = $_.Exception.Message } }
  Write-LogLine "check $When`: $($outcome.Verdict.ToLowerInvariant())"
  if ($outcome.Verdict -eq 'Left') { foreach ($item in $outcome.Left) { Write-LogLine "left: $item" } }
  $outcome
}

# The published names of the packages that the check names.
function Get-LeftPackage($Outcome) {
  foreach ($item in $Outcome.Left) {
    if ($item -match '^package (\S+) ') { $Matches[1] }
  }
}

# Deletes each package as the program's stage 4 does; $true when one asked
# for a restart.
function Remove-Package([string[]] $Names) {
  $restart = $false
  $pnputil = Get-PnputilPath
  foreach ($name in $Names) {
    if ($name -notmatch '^oem[0-9]+\.inf$') { Write-LogLine "not deleted: '$name' is not a published name oem<N>.inf"; continue }
    try { $code = Invoke-LoggedTool $pnputil "/delete-driver $name" }
    catch { Write-LogLine "pnputil could not be started: $($_.Exception.Message)"; continue }
    if ($code -eq $PnputilRestart) { $restart = $true }
  }
  $restart
}

# The whole run, after the log is open; the exit code.
function Invoke-Uninstall {
  $folder = $PSScriptRoot
  $program = Join-Path $folder $ProgramName
  if (-not (Test-Path -LiteralPath $program -PathType Leaf)) {
    Write-Failure "$ProgramName could not be started: there is no $program"
    return $ExitProgramNotStarted
  }
  try { $null = Invoke-LoggedTool $program '' }
  catch {
    Write-Failure "$ProgramName could not be started: $($_.Exception.Message)"
    return $ExitProgramNotStarted
  }

  try { . (Join-Path $folder $DetectionScriptName) }
  catch {
    Write-Failure "the check failed: $DetectionScriptName could not be loaded: $($_.Exception.Message)"
    return $ExitCheckFailed
  }
  $before = Get-CheckOutcome 'before'
  if ($before.Verdict -eq 'Failed') {
    Write-Failure "the check failed: $($before.Reason)"
    return $ExitCheckFailed
  }
  $restart = $false
  if ($before.Verdict -eq 'Left') { $restart = Remove-Package @(Get-LeftPackage $before) }

  $after = Get-CheckOutcome 'after'
  if ($after.Verdict -eq 'Failed') {
    Write-Failure "the check failed: $($after.Reason)"
    return $ExitCheckFailed
  }
  if ($after.Verdict -eq 'Left') {
    Write-LogLine "result: left (exit code $ExitLeft)"
    Write-StandardError "something is left; the log names it: $LogPath"
    return $ExitLeft
  }
  if ($restart) {
    Write-LogLine "result: removed, a restart finishes it (exit code $ExitRestart)"
    return $ExitRestart
  }
  Write-LogLine "result: removed (exit code $ExitRemoved)"
  $ExitRemoved
}

if ($MyInvocation.InvocationName -ne '.') {
  if ($ExecutionContext.SessionState.LanguageMode -ne 'FullLanguage') {
    Write-Error -ErrorAction Continue ("Uninstall-KestrovanDriver: it runs in $($ExecutionContext.SessionState.LanguageMode) mode, untrusted: " +
      "sign it and $DetectionScriptName with a certificate that the policy trusts")
    exit $ExitUnexpected
  }
  try {
    if (-not $LogPath) {
      if (-not $env:windir) { throw 'the windir environment variable is not set' }
      $LogPath = Join-Path $env:windir 'Temp\kestrovan-uninstall.log'
    }
    $LogPath = $ExecutionContext.SessionState.Path.GetUnresolvedProviderPathFromPSPath($LogPath)
    Open-Log $LogPath
  } catch {
    Write-StandardError "the log $LogPath could not be written: $($_.Exception.Message)"
    exit $ExitLogNotWritten
  }
  try {
    Write-LogLine "Uninstall-KestrovanDriver.ps1 started $([DateTime]::UtcNow.ToString('yyyy-MM-dd HH:mm:ss')) UTC"
    $code = Invoke-Uninstall
  } catch {
    try { Write-Failure "unexpected error: $($_.Exception.Message)" } catch { Write-StandardError "unexpected error: $($_.Exception.Message)" }
    $code = $ExitUnexpected
  } finally { Close-Log }
  exit $code
}
