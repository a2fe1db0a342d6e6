<#
.SYNOPSIS
Removes the Kestrovan RX3617LQ PCL driver: the install command for Intune and
Configuration Manager, on every machine.

.DESCRIPTION
Runs kestrovan-uninstall.exe from this script's folder, then finishes quietly
what the check of Test-KestrovanRemoved.ps1 (same folder) still names, asking
the check again after each step that ran:
  1. each queue: printui /dl /n "<name>" /q;
  2. once no queue uses the driver: the Spooler service restarted once (a
     short pause in printing), with the services that depend on it and were
     running (a Spooler that is stopped or disabled is left as it is), then
     for each driver key printui /dd /m /h /v /q;
  3. once no queue or driver key is left: each package that Windows'
     documented reading of its INF calls the product's, and from which no
     other installed printer driver was installed, with pnputil
     /delete-driver oem<N>.inf (no /uninstall, no /force). Any other is kept.
Every program runs within a limit: -ToolTimeoutSeconds, and no longer than
what is left of -RunTimeoutSeconds. One that runs past it is ended with every
process it started, and the run goes on; past the run's limit nothing more
starts.

Each run appends to the log (ANSI code page), from a header line (version,
time, account): each command line, its output as it comes, its standard
error, its exit code, the checks, and what was kept or not done and why. A
log over 1 MiB moves to <name>.old first. The log is never opened through a
link, a junction or another reparse point.

  0     removed
  3010  removed once the machine restarts: a deletion asked for a restart,
        and all that is left is packages whose deletion did (the check says
        "left" for them until the restart)
  20    something is left, kept on purpose, or not done within the run's
        limit; the log names it
  21    the check failed, at any of its runs; the reason is the log's last
        line and on standard error
  22    kestrovan-uninstall.exe could not be started (nothing else ran)
  23    the log could not be opened or written, or is reached through a
        reparse point (nothing ran)
  24    it runs in Constrained Language Mode (nothing ran); the log could not
        be written or closed after the run began; or an unexpected error of
        this script. The reason is on standard error.

It asks nothing. Windows PowerShell 5.1 or PowerShell 7, as SYSTEM or an
administrator.

.PARAMETER LogPath
The log file. Default: %windir%\Logs\Kestrovan\kestrovan-uninstall.log; that
folder is made when missing, writable by SYSTEM and Administrators only.

.PARAMETER ToolTimeoutSeconds
The limit on each program it starts. Default: 600.

.PARAMETER RunTimeoutSeconds
The limit on the whole run, below the engines' own. Default: 2400.

.EXAMPLE
powershell.exe -NoProfile -NonInteractive -ExecutionPolicy Bypass -File .\Uninstall-KestrovanDriver.ps1
#>
[CmdletBinding()]
param(
  [string] $LogPath = '',
  [ValidateRange(1, 86400)] [int] $ToolTimeoutSeconds = 600,
  [ValidateRange(1, 86400)] [int] $RunTimeoutSeconds = 2400
)

Set-StrictMode -Version 2.0
$ErrorActionPreference = 'Stop'

# The release's version, as project(... VERSION ...) in CMakeLists.txt sets it
# (the release test holds the two equal).
$ReleaseVersion = '1.0.0'

$ExitRemoved = 0
$ExitRestart = 3010
$ExitLeft = 20
$ExitCheckFailed = 21
$ExitProgramNotStarted = 22
$ExitLogNotWritten = 23
$ExitUnexpected = 24

$ProgramName = 'kestrovan-uninstall.exe'
$DetectionScriptName = 'Test-KestrovanRemoved.ps1'
$LogFileName = 'kestrovan-uninstall.log'
$LogRotateBytes = 1MB
# pnputil's ERROR_SUCCESS_REBOOT_REQUIRED: deleted, a restart finishes it.
$PnputilRestart = 3010
# After a process tree is ended: how long its pipes may take to close. After
# a program ends by itself: how long a process it started may hold its pipes.
$EndGraceSeconds = 5
$PipeGraceSeconds = 2

$script:Log = $null
$script:LogEncoding = $null
$script:LogLineOpen = $false
$script:LogFailure = $null
$script:LogShownPath = ''
$script:RunClock = $null
$script:RunLimit = $RunTimeoutSeconds
$script:ToolLimit = $ToolTimeoutSeconds
$script:RunLimitReached = $false
$script:RestartPackages = @{}

# --- The log: the programs' bytes as they came, our lines in the ANSI code page

# GetACP's encoding, in which the program writes its report. PowerShell 7
# carries it in the code pages provider, which has none for code page 65001.
function Get-AnsiEncoding {
  if ($PSVersionTable.PSEdition -ne 'Core') { return [System.Text.Encoding]::Default }
  $encoding = [System.Text.CodePagesEncodingProvider]::Instance.GetEncoding(0)
  if ($encoding) { return $encoding }
  New-Object System.Text.UTF8Encoding $false
}

function Get-DefaultLogPath {
  # Word for word as Test-KestrovanRemoved.ps1's Get-PublishedInfPath starts.
  if (-not $env:windir) { throw 'the windir environment variable is not set' }
  "$($env:windir.TrimEnd('\'))\Logs\Kestrovan\$LogFileName"
}

# A path's own attributes, not its target's; $null when nothing is there.
# A symbolic link, junction or mount point carries ReparsePoint (on Linux, a
# symbolic link does too).
function Get-PathAttribute([string] $Path) {
  $attributes = (New-Object System.IO.FileInfo $Path).Attributes
  if ([int] $attributes -eq -1) { return $null }
  $attributes
}

function Test-ReparsePoint([string] $Path) {
  $attributes = Get-PathAttribute $Path
  $null -ne $attributes -and ($attributes -band [System.IO.FileAttributes]::ReparsePoint) -ne 0
}

# Throws when the log's folder, a folder above it (up to the volume's root) or
# the file itself is a reparse point.
function Assert-NoReparsePoint([string] $Path) {
  if (Test-ReparsePoint $Path) { throw "it is a reparse point (a link or junction), which the log is never opened through" }
  $folder = [System.IO.Path]::GetDirectoryName($Path)
  while ($folder -and $folder -ne [System.IO.Path]::GetPathRoot($folder)) {
    if (Test-ReparsePoint $folder) { throw "its folder $folder is a reparse point (a link or junction), which the log is never opened through" }
    $folder = [System.IO.Path]::GetDirectoryName($folder)
  }
}

# The default log's folder, made with SYSTEM and Administrators alone given
# full control and nothing inherited, so that no user can write into it.
function New-LogFolder([string] $Path) {
  $parent = [System.IO.Path]::GetDirectoryName($Path)
  if (-not [System.IO.Directory]::Exists($parent)) { $null = [System.IO.Directory]::CreateDirectory($parent) }
  $security = New-Object System.Security.AccessControl.DirectorySecurity
  $security.SetAccessRuleProtection($true, $false)
  foreach ($sid in 'LocalSystemSid', 'BuiltinAdministratorsSid') {
    $identity = New-Object System.Security.Principal.SecurityIdentifier ([System.Security.Principal.WellKnownSidType] $sid), $null
    $security.AddAccessRule((New-Object System.Security.AccessControl.FileSystemAccessRule $identity, 'FullControl', 'ContainerInherit, ObjectInherit', 'None', 'Allow'))
  }
  if ($PSVersionTable.PSEdition -eq 'Core') { $null = [System.IO.FileSystemAclExtensions]::Create((New-Object System.IO.DirectoryInfo $Path), $security) }
  else { $null = [System.IO.Directory]::CreateDirectory($Path, $security) }
}

# One older generation: a log over the limit replaces <name>.old.
function Move-LogAside([string] $Path) {
  $attributes = Get-PathAttribute $Path
  if ($null -eq $attributes -or (New-Object System.IO.FileInfo $Path).Length -le $LogRotateBytes) { return }
  $old = "$Path.old"
  if ($null -ne (Get-PathAttribute $old)) { [System.IO.File]::Delete($old) }
  [System.IO.File]::Move($Path, $old)
}

# A new file only where nothing is (not even a link), else the file there,
# for writing at its end; others may read it meanwhile.
function Open-LogStream([string] $Path) {
  $mode = if ($null -eq (Get-PathAttribute $Path)) { 'CreateNew' } else { 'Open' }
  $stream = [System.IO.File]::Open($Path, $mode, 'Write', 'Read')
  if ($stream.CanSeek) { $null = $stream.Seek(0, 'End') }
  $stream
}

function Get-AccountName {
  try { return [System.Security.Principal.WindowsIdentity]::GetCurrent().Name }
  catch { "$([Environment]::UserDomainName)\$([Environment]::UserName)" }
}

# Opens the log (checked for reparse points before its folder is made, before
# it opens and after, so that one put in its place meanwhile is caught too)
# and writes the run's header.
function Open-Log([string] $Path, [switch] $MakeFolder) {
  Assert-NoReparsePoint $Path
  $folder = [System.IO.Path]::GetDirectoryName($Path)
  if ($MakeFolder -and $null -eq (Get-PathAttribute $folder)) { New-LogFolder $folder; Assert-NoReparsePoint $Path }
  Move-LogAside $Path
  $script:LogEncoding = Get-AnsiEncoding
  $stream = Open-LogStream $Path
  try { Assert-NoReparsePoint $Path }
  catch { $stream.Dispose(); throw }
  $script:Log = $stream
  $script:LogLineOpen = $false
  Write-LogLine "Uninstall-KestrovanDriver.ps1 $ReleaseVersion started $([DateTime]::UtcNow.ToString('yyyy-MM-dd HH:mm:ss')) UTC as $(Get-AccountName)"
}

function Close-Log {
  if ($script:Log) {
    $log = $script:Log
    $script:Log = $null
    $log.Dispose()
  }
}

# Flushed at once, so that a run cut off leaves its log up to that point. A
# failure is kept, so that the run ends with it.
function Write-LogRaw([byte[]] $Bytes, [int] $Count) {
  if ($Count -le 0) { return }
  try {
    $script:Log.Write($Bytes, 0, $Count)
    $script:Log.Flush()
  } catch {
    $script:LogFailure = "the log $script:LogShownPath could not be written: $($_.Exception.Message)"
    throw
  }
  $script:LogLineOpen = $Bytes[$Count - 1] -ne 10
}

# A line end after bytes that lack one, so that our next line starts a line
# of its own.
function Complete-LogLine {
  if ($script:LogLineOpen) { Write-LogRaw ([byte[]] (13, 10)) 2 }
}

function Write-LogBytes([byte[]] $Bytes) {
  Write-LogRaw $Bytes $Bytes.Length
  Complete-LogLine
}

function Write-LogLine([string] $Line) {
  Complete-LogLine
  $bytes = $script:LogEncoding.GetBytes("$Line`r`n")
  Write-LogRaw $bytes $bytes.Length
}

function Write-StandardError([string] $Line) {
  [Console]::Error.WriteLine("Uninstall-KestrovanDriver: $Line")
}

# The last line of the log, and standard error.
function Write-Failure([string] $Line) {
  if ($script:Log) { Write-LogLine $Line }
  Write-StandardError $Line
}

# --- Time

# Whole seconds left of the run's limit.
function Get-RunSecondsLeft {
  [int] [Math]::Floor($script:RunLimit - $script:RunClock.Elapsed.TotalSeconds)
}

# A program's limit: -ToolTimeoutSeconds, or what is left of the run's
# limit when that is less; 0 when nothing is left.
function Get-ToolLimit {
  [Math]::Max(0, [Math]::Min($script:ToolLimit, (Get-RunSecondsLeft)))
}

# --- Programs, by full path, each within its limit

function Test-Wow64Process { [Environment]::Is64BitOperatingSystem -and -not [Environment]::Is64BitProcess }

function Test-CoreEdition { $PSVersionTable.PSEdition -eq 'Core' }

# A 32-bit process on 64-bit Windows sees SysWOW64 as System32; Sysnative is
# the 64-bit System32 for it.
function Get-SystemToolPath([string] $Name) {
  # Word for word as Test-KestrovanRemoved.ps1's Get-PublishedInfPath starts.
  if (-not $env:windir) { throw 'the windir environment variable is not set' }
  $folder = if (Test-Wow64Process) { 'Sysnative' } else { 'System32' }
  "$($env:windir.TrimEnd('\'))\$folder\$Name"
}

# Windows PowerShell 5.1 has no Process.Kill($true): taskkill ends the tree,
# by the process's id, never by an image name.
function Get-TaskkillArgument([int] $ProcessId) { "/T /F /PID $ProcessId" }

# Starts a program from the system directory (so that nothing is loaded from
# the engine's folder) with its standard output and standard error piped.
function Start-ToolProcess([string] $Path, [string] $Arguments) {
  $start = New-Object System.Diagnostics.ProcessStartInfo
  $start.FileName = $Path
  $start.Arguments = $Arguments
  $start.UseShellExecute = $false
  $start.RedirectStandardOutput = $true
  $start.RedirectStandardError = $true
  $start.WorkingDirectory = [Environment]::SystemDirectory
  [System.Diagnostics.Process]::Start($start)
}

# Runs taskkill for Windows PowerShell 5.1: @{ CommandLine; Output; ExitCode }.
function Invoke-Taskkill([string] $Path, [string] $Arguments) {
  $process = Start-ToolProcess $Path $Arguments
  try {
    $output = New-Object System.IO.MemoryStream
    $copy = $process.StandardOutput.BaseStream.CopyToAsync($output)
    $errors = $process.StandardError.ReadToEndAsync()
    if (-not $process.WaitForExit(30000)) { $process.Kill() }
    $null = $copy.Wait(1000)
    $code = if ($process.HasExited) { $process.ExitCode } else { $null }
    @{ CommandLine = "`"$Path`" $Arguments"; Output = $output.ToArray(); ExitCode = $code }
  } finally { $process.Dispose() }
}

# Ends a process and every process it started: @{ CommandLine; Output;
# ExitCode } of taskkill in Windows PowerShell 5.1, $null in PowerShell 7.
function Stop-ProcessTree($Process) {
  if (Test-CoreEdition) { $Process.Kill($true); return $null }
  Invoke-Taskkill (Get-SystemToolPath 'taskkill.exe') (Get-TaskkillArgument $Process.Id)
}

function Get-ReadCount($Task) {
  if ($Task.IsFaulted -or $Task.IsCanceled) { return 0 }
  $Task.Result
}

# Reads a started program's standard output into the log as it comes, and
# its standard error aside, until both end and it exits, or its limit. At
# the limit it ends the program's tree; pipes that a process it started
# holds open are left after a short grace, so that no such process holds the
# run. @{ ExitCode ($null: it did not end); Error; TimedOut; Stop (the
# ending, or its failure); Held }.
function Read-ToolOutput($Process, [int] $LimitSeconds) {
  $clock = [System.Diagnostics.Stopwatch]::StartNew()
  $out = $Process.StandardOutput.BaseStream
  $err = $Process.StandardError.BaseStream
  $outBuffer = New-Object byte[] 4096
  $errBuffer = New-Object byte[] 4096
  $errors = New-Object System.IO.MemoryStream
  $outRead = $out.ReadAsync($outBuffer, 0, $outBuffer.Length)
  $errRead = $err.ReadAsync($errBuffer, 0, $errBuffer.Length)
  $result = @{ ExitCode = $null; TimedOut = $false; Stop = $null; Held = $false }
  $endedAt = $null
  $exitedAt = $null
  while ($true) {
    $elapsed = $clock.Elapsed.TotalSeconds
    $exited = $Process.HasExited
    if (-not ($outRead -or $errRead) -and $exited) { break }
    if ($null -eq $endedAt -and -not $exited -and $elapsed -ge $LimitSeconds) {
      $result.TimedOut = $true
      try { $result.Stop = Stop-ProcessTree $Process }
      catch { $result.Stop = @{ Failure = $_.Exception.Message } }
      $endedAt = $elapsed
    }
    if ($null -ne $endedAt) {
      if ($elapsed - $endedAt -ge $EndGraceSeconds) { break }
    } elseif ($exited) {
      if ($null -eq $exitedAt) { $exitedAt = $elapsed }
      elseif ($elapsed - $exitedAt -ge $PipeGraceSeconds) { $result.Held = $true; break }
    }
    $pending = @(@($outRead, $errRead) | Where-Object { $_ })
    if ($pending.Count) { $null = [System.Threading.Tasks.Task]::WaitAny([System.Threading.Tasks.Task[]] $pending, 200) }
    else { $null = $Process.WaitForExit(200) }
    if ($outRead -and $outRead.IsCompleted) {
      $count = Get-ReadCount $outRead
      $outRead = $null
      if ($count -gt 0) {
        Write-LogRaw $outBuffer $count
        $outRead = $out.ReadAsync($outBuffer, 0, $outBuffer.Length)
      }
    }
    if ($errRead -and $errRead.IsCompleted) {
      $count = Get-ReadCount $errRead
      $errRead = $null
      if ($count -gt 0) {
        $errors.Write($errBuffer, 0, $count)
        $errRead = $err.ReadAsync($errBuffer, 0, $errBuffer.Length)
      }
    }
  }
  if ($Process.HasExited) { $result.ExitCode = $Process.ExitCode }
  $result.Error = $errors.ToArray()
  $result
}

# @{ Started = $false; Reason } when the program could not be started, else
# Read-ToolOutput's result with Started = $true. A failure of the log while
# it runs ends the program's tree.
function Invoke-Tool([string] $Path, [string] $Arguments, [int] $LimitSeconds) {
  try { $process = Start-ToolProcess $Path $Arguments }
  catch { return @{ Started = $false; Reason = $_.Exception.Message } }
  $read = $false
  try {
    $result = Read-ToolOutput $process $LimitSeconds
    $read = $true
    $result.Started = $true
    $result
  } finally {
    if (-not $read) { try { $null = Stop-ProcessTree $process } catch { $null = $_ } }
    $process.Dispose()
  }
}

function Format-ExitCode([int] $Code) {
  if ($Code -lt 0) { return '{0} (0x{0:X8})' -f $Code }
  "$Code"
}

# Logs the command line, then runs it within its limit: its output as it
# came, its ending at the limit, its standard error after a line that says
# so, its exit code. Past the run's limit it runs nothing and says so.
# Invoke-Tool's result, or @{ Started = $false; NotRun = $true }.
function Invoke-LoggedTool([string] $Path, [string] $Arguments) {
  $line = "`"$Path`" $Arguments".TrimEnd()
  $limit = Get-ToolLimit
  if ($limit -le 0) {
    $script:RunLimitReached = $true
    Write-LogLine "not run: $line (the run's limit of $script:RunLimit s is reached)"
    return @{ Started = $false; NotRun = $true; Reason = "the run's limit of $script:RunLimit s is reached" }
  }
  Write-LogLine "run: $line"
  $run = Invoke-Tool $Path $Arguments $limit
  if (-not $run.Started) { return $run }
  Complete-LogLine
  $name = [System.IO.Path]::GetFileName($Path.Replace('\', '/'))
  if ($run.TimedOut) {
    Write-LogLine "ended: $name ran past its limit of $limit s"
    $stop = $run.Stop
    if ($stop -and $stop.ContainsKey('Failure')) { Write-LogLine "could not end it: $($stop.Failure)" }
    elseif ($stop) {
      Write-LogLine "run: $($stop.CommandLine)"
      Write-LogBytes $stop.Output
      if ($null -ne $stop.ExitCode) { Write-LogLine "exit code: $(Format-ExitCode $stop.ExitCode)" }
    }
  }
  if ($run.Held) { Write-LogLine "not read further: a process that $name started holds its output open after $name ended" }
  if ($run.Error.Length) {
    Write-LogLine 'standard error:'
    Write-LogBytes $run.Error
  }
  if ($null -ne $run.ExitCode) { Write-LogLine "exit code: $(Format-ExitCode $run.ExitCode)" }
  else { Write-LogLine "exit code: none, $name had not ended $EndGraceSeconds s after it was ended" }
  $run
}

# --- The check: Test-KestrovanRemoved.ps1's own, dot-sourced by the caller

# @{ Verdict = 'Removed' | 'Left' (Left, Queues, DriverKeys, Packages) |
# 'Failed' (Reason) }, logged. What to finish is read from the fields of the
# check's result, never from its display lines.
function Get-CheckOutcome([string] $When) {
  # Word for word as Test-KestrovanRemoved.ps1's Invoke-Detection takes its outcome (two lines).
  try { $outcome = Select-DetectionOutcome @(Get-DetectionOutcome *>&1) }
  catch { $outcome = @{ Verdict = 'Failed'; Reason = $_.Exception.Message } }
  if ($outcome.Verdict -eq 'Left') {
    $missing = @('Queues', 'DriverKeys', 'Packages' | Where-Object { -not $outcome.ContainsKey($_) })
    $packages = @(if (-not $missing) { $outcome.Packages })
    if ($missing) { $outcome = @{ Verdict = 'Failed'; Reason = "its result has no $($missing -join ', ') ($DetectionScriptName of another release?)" } }
    elseif (@($packages | Where-Object { -not ($_ -is [hashtable] -and $_.Name -is [string] -and $_.Documented -is [bool]) }).Count) {
      $outcome = @{ Verdict = 'Failed'; Reason = "its result names a package without a Name and Documented ($DetectionScriptName of another release?)" }
    }
  }
  Write-LogLine "check $When`: $($outcome.Verdict.ToLowerInvariant())"
  if ($outcome.Verdict -eq 'Left') { foreach ($item in $outcome.Left) { Write-LogLine "left: $item" } }
  $outcome
}

# --- Finishing what the check names

function Remove-Queue([string[]] $Names) {
  $rundll32 = Get-SystemToolPath 'rundll32.exe'
  foreach ($name in $Names) {
    if ($name.Contains('"') -or $name.EndsWith('\')) {
      Write-LogLine "not removed: queue '$name': printui's command line cannot carry a name that holds `" or ends in \"
      continue
    }
    $run = Invoke-LoggedTool $rundll32 "printui.dll,PrintUIEntry /dl /n `"$name`" /q"
    if (-not $run.Started -and -not $run.ContainsKey('NotRun')) { Write-LogLine "rundll32 could not be started: $($run.Reason)" }
  }
}

# The services that depend on the service, and on those, in that order.
function Get-DependentService($Service) {
  foreach ($dependent in @($Service.DependentServices)) {
    $dependent
    Get-DependentService $dependent
  }
}

function Get-SpoolerService { Get-Service -Name 'Spooler' }

# Restarts the Spooler service, and then the services that depend on it and
# were running, so that it lets go of a driver it holds; one that is stopped
# or disabled is left as it is. $true when it runs afterwards.
function Restart-Spooler {
  $spooler = Get-SpoolerService
  $startType = "$($spooler.StartType)"
  $status = "$($spooler.Status)"
  if ($startType -eq 'Disabled' -or $status -ne 'Running') {
    Write-LogLine "spooler: left as it is (status $status, start type $startType); the driver stays"
    return $false
  }
  $limit = Get-ToolLimit
  if ($limit -le 0) {
    $script:RunLimitReached = $true
    Write-LogLine "not done: the Spooler service's restart and the driver's removal (the run's limit of $script:RunLimit s is reached)"
    return $false
  }
  $timeout = [TimeSpan]::FromSeconds($limit)
  $running = @()
  $names = @{}
  foreach ($dependent in @(Get-DependentService $spooler)) {
    if ("$($dependent.Status)" -eq 'Running' -and -not $names.ContainsKey($dependent.ServiceName)) { $running += $dependent; $names[$dependent.ServiceName] = 1 }
  }
  $list = if ($running) { ($running | ForEach-Object { $_.ServiceName }) -join ', ' } else { 'none' }
  Write-LogLine "spooler: restarting the Spooler service; running services that depend on it, started again after it: $list"
  $restarted = $false
  try {
    # Stop() stops the services that depend on it first.
    $spooler.Stop()
    $spooler.WaitForStatus('Stopped', $timeout)
    $spooler.Start()
    $spooler.WaitForStatus('Running', $timeout)
    $restarted = $true
  } catch {
    Write-LogLine "spooler: the Spooler service could not be restarted: $($_.Exception.Message)"
  }
  foreach ($dependent in $running) {
    try {
      $dependent.Refresh()
      if ("$($dependent.Status)" -ne 'Running') { $dependent.Start(); $dependent.WaitForStatus('Running', $timeout) }
    } catch { Write-LogLine "spooler: the service $($dependent.ServiceName) could not be started again: $($_.Exception.Message)" }
  }
  $spooler.Refresh()
  if ("$($spooler.Status)" -ne 'Running') {
    Write-LogLine "spooler: the Spooler service is $($spooler.Status); the driver stays"
    return $false
  }
  if ($restarted) { Write-LogLine 'spooler: restarted' }
  $true
}

# printui's /h and /v for a driver key's path, or $null for one it cannot name.
function Get-PrintuiDriverArgument([string] $Key) {
  $pattern = '^SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\(Windows x64|Windows NT x86)\\Drivers\\(Version-3|Version-2)\\([^\\]+)\z'
  if ($Key -notmatch $pattern -or -not [string]::Equals($Matches[3], $DriverName, 'OrdinalIgnoreCase')) { return $null }
  $architecture = if ($Matches[1] -eq 'Windows x64') { 'x64' } else { 'x86' }
  $version = if ($Matches[2] -eq 'Version-3') { 'Type 3 - User Mode' } else { 'Type 2 - Kernel Mode' }
  "/h $architecture /v `"$version`""
}

function Remove-DriverKey([string[]] $Keys) {
  try { $restarted = Restart-Spooler }
  catch { Write-LogLine "spooler: the Spooler service could not be read or restarted: $($_.Exception.Message)"; $restarted = $false }
  if (-not $restarted) { return }
  $rundll32 = Get-SystemToolPath 'rundll32.exe'
  foreach ($key in $Keys) {
    $driver = Get-PrintuiDriverArgument $key
    if (-not $driver) { Write-LogLine "not removed: driver key HKLM\$key, whose environment or version printui cannot name"; continue }
    $run = Invoke-LoggedTool $rundll32 "printui.dll,PrintUIEntry /dd /m `"$DriverName`" $driver /q"
    if (-not $run.Started -and -not $run.ContainsKey('NotRun')) { Write-LogLine "rundll32 could not be started: $($run.Reason)" }
  }
}

# Every installed printer driver but the product's, in every environment and
# version: @{ Name; Environment; InfPath } (InfPath as its InfPath value, the
# one that DRIVER_INFO_8's pszInfPath and Get-PrinterDriver's InfPath give, to
# its first NUL; $null without one).
function Get-OtherPrinterDriver {
  foreach ($environment in @(Get-MachineSubKeyName $EnvironmentsKeyPath)) {
    $drivers = "$EnvironmentsKeyPath\$environment\Drivers"
    if (-not (Test-MachineKey $drivers)) { continue }
    foreach ($version in @(Get-MachineSubKeyName $drivers)) {
      foreach ($name in @(Get-MachineSubKeyName "$drivers\$version")) {
        if ([string]::Equals($name, $DriverName, 'OrdinalIgnoreCase')) { continue }
        $value = Get-MachineValue "$drivers\$version\$name" 'InfPath'
        $path = if ($value -and $value.Data -is [string]) { @($value.Data -split "`0")[0] } else { $null }
        @{ Name = $name; Environment = $environment; InfPath = $path }
      }
    }
  }
}

function Read-FileByte([string] $Path) { , [System.IO.File]::ReadAllBytes($Path) }

# Why the published package must stay for another installed driver (one
# whose InfPath file has the same bytes as it), or $null.
function Find-PackageUser([string] $Name, [object[]] $Drivers) {
  $published = [System.IO.Path]::Combine($env:windir, 'INF', $Name)
  $bytes = $null
  foreach ($driver in $Drivers) {
    $path = $driver.InfPath
    if (-not $path) { continue }
    $what = "the printer driver '$($driver.Name)' ($($driver.Environment))"
    if (-not [System.IO.Path]::IsPathRooted($path)) { return "$what names its INF file '$path', which is not a full path to compare it with" }
    if ($null -eq $bytes) {
      try { $bytes = Read-FileByte $published }
      catch { return "$published could not be read to compare it with the INF files of the installed printer drivers: $($_.Exception.Message)" }
    }
    $other = New-Object System.IO.FileInfo $path
    if (-not $other.Exists -or $other.Length -ne $bytes.Length) { continue }
    try { $otherBytes = Read-FileByte $path }
    catch { return "$what was installed from $path, which could not be read to compare it: $($_.Exception.Message)" }
    if ([System.Collections.StructuralComparisons]::StructuralEqualityComparer.Equals($bytes, $otherBytes)) {
      return "$what was installed from it: $path holds the same bytes"
    }
  }
  $null
}

# Deletes each package as the program's stage 4 does, but only one that the
# documented reading calls the product's and that no other installed driver
# was installed from; each other one is kept and logged with the reason.
function Remove-Package([object[]] $Packages) {
  $pnputil = Get-SystemToolPath 'pnputil.exe'
  $drivers = $null
  foreach ($package in $Packages) {
    $name = $package.Name
    if ($name -notmatch '^oem[0-9]+\.inf\z') { Write-LogLine "not deleted: '$name' is not a published name oem<N>.inf"; continue }
    if (-not $package.Documented) {
      Write-LogLine "kept: $name (only a reading outside Windows' documented rules for INF files calls it the product's)"
      continue
    }
    if ($null -eq $drivers) {
      try { $drivers = @(Get-OtherPrinterDriver) }
      catch { $drivers = "the installed printer drivers could not be listed: $($_.Exception.Message)" }
    }
    $user = if ($drivers -is [string]) { $drivers } else { Find-PackageUser $name $drivers }
    if ($user) { Write-LogLine "kept: $name ($user)"; continue }
    $run = Invoke-LoggedTool $pnputil "/delete-driver $name"
    if ($run.Started -and $run.ExitCode -eq $PnputilRestart) { $script:RestartPackages[$name] = 1 }
    elseif (-not $run.Started -and -not $run.ContainsKey('NotRun')) { Write-LogLine "pnputil could not be started: $($run.Reason)" }
  }
}

# --- The run

function Stop-AtRunLimit {
  Write-LogLine "stopped: the run's limit of $script:RunLimit s is reached; nothing more is started"
  Write-LogLine "result: left, not finished within the run's limit (exit code $ExitLeft)"
  Write-StandardError "something is left; the log names it: $script:LogShownPath"
  $ExitLeft
}

function Stop-AtCheckFailure($Outcome) {
  Write-Failure "the check failed: $($Outcome.Reason)"
  $ExitCheckFailed
}

function Test-RunLimitReached { $script:RunLimitReached -or (Get-RunSecondsLeft) -le 0 }

# What a 'Left' outcome names in one of its fields; nothing for another verdict.
function Get-LeftItem($Outcome, [string] $Field) {
  if ($Outcome.Verdict -eq 'Left') { $Outcome[$Field] }
}

function Get-ContentFolder { $PSScriptRoot }

# The whole run, after the log is open; the exit code.
function Invoke-Uninstall {
  $folder = Get-ContentFolder
  $program = Join-Path $folder $ProgramName
  if (-not (Test-Path -LiteralPath $program -PathType Leaf)) {
    Write-Failure "$ProgramName could not be started: there is no $program"
    return $ExitProgramNotStarted
  }
  $run = Invoke-LoggedTool $program ''
  if (-not $run.Started) {
    Write-Failure "$ProgramName could not be started: $($run.Reason)"
    return $ExitProgramNotStarted
  }
  if (Test-RunLimitReached) { return Stop-AtRunLimit }

  try { . (Join-Path $folder $DetectionScriptName) }
  catch {
    Write-Failure "the check failed: $DetectionScriptName could not be loaded: $($_.Exception.Message)"
    return $ExitCheckFailed
  }
  $outcome = Get-CheckOutcome 'before'
  if ($outcome.Verdict -eq 'Failed') { return Stop-AtCheckFailure $outcome }

  $queues = @(Get-LeftItem $outcome 'Queues')
  if ($queues.Count) {
    Remove-Queue $queues
    if (Test-RunLimitReached) { return Stop-AtRunLimit }
    $outcome = Get-CheckOutcome 'after the queues'
    if ($outcome.Verdict -eq 'Failed') { return Stop-AtCheckFailure $outcome }
  }

  $keys = @(Get-LeftItem $outcome 'DriverKeys')
  if ($keys.Count -and @(Get-LeftItem $outcome 'Queues').Count) {
    Write-LogLine 'not done: the driver keys, as a queue still uses the driver'
  } elseif ($keys.Count) {
    Remove-DriverKey $keys
    if (Test-RunLimitReached) { return Stop-AtRunLimit }
    $outcome = Get-CheckOutcome 'after the driver'
    if ($outcome.Verdict -eq 'Failed') { return Stop-AtCheckFailure $outcome }
  }

  $packages = @(Get-LeftItem $outcome 'Packages')
  if ($packages.Count -and (@(Get-LeftItem $outcome 'Queues').Count -or @(Get-LeftItem $outcome 'DriverKeys').Count)) {
    Write-LogLine 'not done: the packages, as a queue or driver key is still there'
  } elseif ($packages.Count) {
    Remove-Package $packages
    if (Test-RunLimitReached) { return Stop-AtRunLimit }
  }

  $outcome = Get-CheckOutcome 'after'
  if ($outcome.Verdict -eq 'Failed') { return Stop-AtCheckFailure $outcome }
  if ($outcome.Verdict -eq 'Left') {
    $waiting = @($outcome.Packages | Where-Object { $script:RestartPackages.ContainsKey($_.Name) })
    if (-not @($outcome.Queues).Count -and -not @($outcome.DriverKeys).Count -and @($outcome.Packages).Count -and
      $waiting.Count -eq @($outcome.Packages).Count) {
      Write-LogLine "result: removed, a restart finishes it; the check names $(@($waiting | ForEach-Object { $_.Name }) -join ', ') until then (exit code $ExitRestart)"
      return $ExitRestart
    }
    Write-LogLine "result: left (exit code $ExitLeft)"
    Write-StandardError "something is left; the log names it: $script:LogShownPath"
    return $ExitLeft
  }
  if ($script:RestartPackages.Count) {
    Write-LogLine "result: removed, a restart finishes it (exit code $ExitRestart)"
    return $ExitRestart
  }
  Write-LogLine "result: removed (exit code $ExitRemoved)"
  $ExitRemoved
}

# Everything from the language mode to the log's close; the exit code.
function Invoke-Main([string] $Path, [int] $ToolLimit, [int] $RunLimit) {
  if ($ExecutionContext.SessionState.LanguageMode -ne 'FullLanguage') {
    Write-Error -ErrorAction Continue ("Uninstall-KestrovanDriver: it runs in $($ExecutionContext.SessionState.LanguageMode) mode, untrusted: " +
      "sign it and $DetectionScriptName with a certificate that the policy trusts")
    return $ExitUnexpected
  }
  $script:RunClock = [System.Diagnostics.Stopwatch]::StartNew()
  $script:RunLimit = $RunLimit
  $script:ToolLimit = $ToolLimit
  $script:RunLimitReached = $false
  $script:RestartPackages = @{}
  $script:LogFailure = $null
  $script:LogShownPath = if ($Path) { $Path } else { "%windir%\Logs\Kestrovan\$LogFileName" }
  try {
    $default = -not $Path
    if ($default) { $Path = Get-DefaultLogPath }
    $script:LogShownPath = $Path
    $Path = $ExecutionContext.SessionState.Path.GetUnresolvedProviderPathFromPSPath($Path)
    $script:LogShownPath = $Path
    Open-Log $Path -MakeFolder:$default
  } catch {
    try { Close-Log } catch { $null = $_ }
    Write-StandardError "the log $script:LogShownPath could not be written: $($_.Exception.Message)"
    return $ExitLogNotWritten
  }
  try { $code = Invoke-Uninstall }
  catch {
    $code = $ExitUnexpected
    if ($script:LogFailure) { Write-StandardError $script:LogFailure }
    else {
      $reason = "unexpected error: $($_.Exception.Message)"
      try { Write-Failure $reason } catch { Write-StandardError $reason }
    }
  }
  try { Close-Log }
  catch {
    # A log that failed already is likely to fail at its close too: said once.
    if (-not $script:LogFailure) { Write-StandardError "the log $script:LogShownPath could not be closed: $($_.Exception.Message)" }
    $code = $ExitUnexpected
  }
  $code
}

if ($MyInvocation.InvocationName -ne '.') { exit (Invoke-Main $LogPath $ToolTimeoutSeconds $RunTimeoutSeconds) }
