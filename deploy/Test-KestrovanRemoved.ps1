<#
.SYNOPSIS
Tells a deployment engine whether the Kestrovan RX3617LQ PCL driver is gone.

.DESCRIPTION
Gone: no printer queue uses the driver, no print environment holds it, and
no %windir%\INF\oem<N>.inf is a printer package of a "Kestrovan" provider
with DriverVer 286.123.

  exit 0, one line on standard output   gone ("detected");
  exit 0, nothing on standard output    something is left; -Verbose says what;
  exit 1, the reason on standard error  the check failed.

A failed read, stray output or Constrained Language Mode fails the check.
Windows PowerShell 5.1 or PowerShell 7, as SYSTEM or an administrator.

.EXAMPLE
powershell.exe -NoProfile -ExecutionPolicy Bypass -File .\Test-KestrovanRemoved.ps1 -Verbose
#>
using namespace System.Text
using namespace System.Management.Automation
using namespace Microsoft.Win32
[CmdletBinding()]
param()

Set-StrictMode -Version 2.0
$ErrorActionPreference = 'Stop'
$WarningPreference = 'Continue'

$DriverName = 'Kestrovan RX3617LQ PCL'
$PrintersKeyPath = 'SOFTWARE\Microsoft\Windows NT\CurrentVersion\Print\Printers'
$EnvironmentsKeyPath = 'SYSTEM\CurrentControlSet\Control\Print\Environments'
$PrinterClassGuid = '{4d36e979-e325-11ce-bfc1-08002be10318}'
$ProviderMarker = 'Kestrovan'
$ProductVersion = @(286, 123)
$InfFieldLimit = 4096

# --- Reads, each throwing when it fails

function Get-LanguageMode { "$($ExecutionContext.SessionState.LanguageMode)" }

# HKLM's 64-bit view, from a 32-bit process too.
function Open-MachineBaseKey {
  [RegistryKey]::OpenBaseKey([RegistryHive]::LocalMachine, [RegistryView]::Registry64)
}

# Only a key that a listing showed: .NET gives $null for most failures.
function Open-MachineKey([string] $Path) {
  $machine = Open-MachineBaseKey
  try { $key = $machine.OpenSubKey($Path, $false) } finally { $machine.Close() }
  if ($null -eq $key) { throw "the registry key HKLM\$Path could not be opened" }
  $key
}

function Test-ListedName($Names, [string] $Name) {
  @($Names | Where-Object { [string]::Equals($_, $Name, 'OrdinalIgnoreCase') }).Count -gt 0
}

function Test-MachineKey([string] $Path) {
  if ($Path -notmatch '^(.+)\\([^\\]+)$') { throw "the registry path HKLM\$Path has no parent key to list" }
  $parent = Open-MachineKey $Matches[1]
  try { Test-ListedName $parent.GetSubKeyNames() $Matches[2] } finally { $parent.Close() }
}

function Get-MachineSubKeyName([string] $Path) {
  if (-not (Test-MachineKey $Path)) { throw "the registry key HKLM\$Path does not exist" }
  $key = Open-MachineKey $Path
  try { $key.GetSubKeyNames() } finally { $key.Close() }
}

function Get-MachineValue([string] $Path, [string] $Name) {
  $key = Open-MachineKey $Path
  try {
    if (-not (Test-ListedName $key.GetValueNames() $Name)) { return $null }
    $data = $key.GetValue($Name)
    if ($null -eq $data) { throw "the registry value '$Name' of HKLM\$Path is listed but could not be read" }
    @{ Kind = "$($key.GetValueKind($Name))"; Data = $data }
  } finally { $key.Close() }
}

function Get-PublishedInfPath {
  if (-not $env:windir) { throw 'the windir environment variable is not set' }
  Get-ChildItem -LiteralPath (Join-Path $env:windir 'INF') -Filter 'oem*.inf' -File -Force -ErrorAction Stop |
    Where-Object Name -Match '^oem[0-9]+\.inf$' | ForEach-Object FullName
}

# GetACP, for INF files without a byte order mark.
function Get-AnsiCodePage {
  if ($PSVersionTable.PSEdition -ne 'Core') { return [Encoding]::Default.CodePage }
  $encoding = [CodePagesEncodingProvider]::Instance.GetEncoding(0)
  if ($encoding) { return $encoding.CodePage }
  if ($env:OS -eq 'Windows_NT') { return 65001 }
  throw 'this system has no ANSI code page'
}

# An INF file's text: by its byte order mark, else in the ANSI code page
# line by line; $null for no text, unless it may be the product's.
function Read-InfText([string] $Path) {
  $bytes = [IO.File]::ReadAllBytes($Path)
  $latin1 = [Encoding]::GetEncoding(28591)
  $raw = $latin1.GetString($bytes)
  foreach ($bom in ('^\xFF\xFE', 'Unicode'), ('^\xFE\xFF', 'BigEndianUnicode'), ('^\xEF\xBB\xBF', 'UTF8')) {
    if ($raw -match $bom[0]) { return [Encoding]::($bom[1]).GetString($bytes).Substring(1) }
  }
  if ($raw.Contains("`0")) {
    if ($raw -match "$ProviderMarker|$($ProviderMarker.ToCharArray() -join '\x00')") { throw "the INF file $Path looks like UTF-16 without a byte order mark, and it may be the product's" }
    return $null
  }
  if ($PSVersionTable.PSEdition -eq 'Core') { [Encoding]::RegisterProvider([CodePagesEncodingProvider]::Instance) }
  $encoding = [Encoding]::GetEncoding((Get-AnsiCodePage))
  $text = $encoding.GetString($bytes)
  if ($encoding.IsSingleByte) { return $text }
  if (($text -split '[\r\n]').Count -ne ($raw -split '[\r\n]').Count) {
    $text = -join @(foreach ($line in [regex]::Split($raw, '([\r\n])')) { $encoding.GetString($latin1.GetBytes($line)) })
  }
  if (($text -csplit $ProviderMarker).Count -lt ($raw -csplit $ProviderMarker).Count) { throw "the INF file $Path loses `"$ProviderMarker`" in decoding" }
  $text
}

# --- INF files (docs/development.md)

$InfHeaderPattern = '(?m)^[ \t]*\[([^\]\n]*)[^\n]*$'
# Quotes (to the line's end at most) and tokens kept, comments dropped, a
# final backslash joining the next line.
$InfCleanPattern = '(?<keep>"[^"\n]*"?|%(?:[^%\s"]|%%)*%)|;[^\n]*|\\[ \t]*(?:;[^\n]*)?(?:\n[ \t]*|$)'
$InfDriverVerPattern = '^(?:(?>(?:"[^"]*"?|[^,"]+)*),((?>(?:"[^"]*"?|[^,"]+)*)))?.*'
# A version field: below 65535.
$InfVersionField = '0*(?:[0-9]{1,4}|[1-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-4])'

# The values with their %tokens% from one strings section, else [Strings];
# "%A%%B%" also as the key "A%B".
function Resolve-InfToken($Values, $Section, $Plain) {
  foreach ($value in $Values) {
    $tokens = @('%([^%]*)%')
    if ($value.Contains('%%')) { $tokens = '%([^%]*)%', '%((?:[^%]|%%)*)%' }
    foreach ($token in $tokens) {
      $parts = [regex]::Split($value, $token)
      for ($k = 1; $k -lt $parts.Count; $k += 2) {
        $name = $parts[$k].Replace('%%', '%')
        $parts[$k] = if (-not $name) { '%' } elseif ($Section.ContainsKey($name)) { $Section[$name] } elseif ($Plain.ContainsKey($name)) { $Plain[$name] } else { "%$($parts[$k])%" }
      }
      if ($token -eq $tokens[0] -or (-join $parts) -ne $value) { -join $parts }
    }
  }
}

# @{ Class; ClassGuid; Provider; DriverVer; Problem }: all values, once for
# each strings section.
function Get-InfVersionInfo([string] $Text) {
  $strings = [ordered]@{}
  $info = @{ Problem = $null }
  $parts = [regex]::Split($Text.Replace("`r`n", "`n").Replace("`r", "`n"), $InfHeaderPattern)
  $version = @(for ($i = 1; $i -lt $parts.Count; $i += 2) {
      $section = $parts[$i].Trim().ToLowerInvariant()
      if ($section -notmatch '^(version|strings(\..*)?)$') { continue }
      $body = [regex]::Replace($parts[$i + 1], $InfCleanPattern, '${keep}')
      if ($body -match "(?m)^[^\n]{$($InfFieldLimit + 1)}") { $info.Problem = "an entry longer than $InfFieldLimit characters" }
      $entries = @($body.Split("`n") -match '=') -replace '^[ \t]*"?([^=]*[^="\s])?"?[ \t]*=', '$1='
      if ($section -eq 'version') { $entries; continue }
      if (-not $strings.Contains($section)) { $strings[$section] = @{} }
      foreach ($entry in $entries) {
        $name, $value = $entry.Split('=', 2)
        $name = $name.Replace('%%', '%')
        if (-not $strings[$section].ContainsKey($name)) { $strings[$section][$name] = $value.Trim() -replace '^"(.*)"$', '$1' -replace '""', '"' }
      }
    })
  $plain = if ($strings.Contains('strings')) { $strings['strings'] } else { @{} }
  $sections = @($strings.Values)
  if (-not $sections) { $sections = @($plain) }
  foreach ($field in @('Class', 'ClassGuid', 'Provider', 'DriverVer')) {
    $raw = @($version -match "^$field=") -replace '^[^=]*=', ''
    $values = @($raw -notmatch '%') + @(if ($raw -match '%') { foreach ($section in $sections) { Resolve-InfToken @($raw -match '%') $section $plain } })
    if (@($values -match "^.{$($InfFieldLimit + 1)}").Count) { $info.Problem = "a field longer than $InfFieldLimit characters" }
    if ($field -eq 'DriverVer') { $values = $values -replace $InfDriverVerPattern, '$1' }
    $info[$field] = @(@($values -replace '^(?>\s*)(?:"(.*)"|(.*\S))?\s*$', '$1$2' -replace '""', '"') -ne '')
  }
  $info
}

# Printer class, "Kestrovan" in the provider, version 286.123 as numbers.
# Throws when a version that cannot be read may be the product's.
function Test-ProductPackage([hashtable] $Info) {
  $printer = if ($Info.ClassGuid.Count) { $Info.ClassGuid -contains $PrinterClassGuid } else { $Info.Class -contains 'Printer' }
  if (-not ($printer -and @($Info.Provider -clike "*$ProviderMarker*").Count)) { return $false }
  $field = $InfVersionField
  if (@($Info.DriverVer -match "^\s*0*$($ProductVersion -join '\.0*')(\.$field){0,2}\s*$").Count) { return $true }
  $unreadable = @($Info.DriverVer -notmatch "^\s*$field(\.$field){0,3}\s*$")
  if ($unreadable) { throw "its DriverVer version '$($unreadable[0])' cannot be read as a version" }
  $false
}

# --- The check

# As the program reads it: a string to its first NUL, equal ordinally.
function Test-DriverValue($Value) {
  $Value -and $Value.Data -is [string] -and [string]::Equals(@($Value.Data -split "`0")[0], $DriverName, 'Ordinal')
}

function Find-Queue {
  foreach ($queue in @(Get-MachineSubKeyName $PrintersKeyPath)) {
    if (Test-DriverValue (Get-MachineValue "$PrintersKeyPath\$queue" 'Printer Driver')) { "queue '$queue' uses the driver" }
  }
}

function Find-DriverKey {
  foreach ($environment in @(Get-MachineSubKeyName $EnvironmentsKeyPath)) {
    $drivers = "$EnvironmentsKeyPath\$environment\Drivers"
    if (-not (Test-MachineKey $drivers)) { continue }
    foreach ($version in @(Get-MachineSubKeyName $drivers)) {
      if (Test-MachineKey "$drivers\$version\$DriverName") { "driver key HKLM\$drivers\$version\$DriverName" }
    }
  }
}

function Find-Package {
  foreach ($path in @(Get-PublishedInfPath)) {
    $text = Read-InfText $path
    if ($null -eq $text) { continue }
    $info = Get-InfVersionInfo $text
    $provider = $info.Provider -join ' / '
    try { $product = Test-ProductPackage $info }
    catch { throw "the INF file $path is a printer package of provider $provider, but $($_.Exception.Message)" }
    if ($product) { "package $($path -replace '^.*[\\/]') (provider $provider, version $($info.DriverVer -join ' / '))" }
    elseif ($info.Problem -and "$text`n$provider".Contains($ProviderMarker)) { throw "the INF file $path has $($info.Problem), and it may be the product's" }
  }
}

# @{ Verdict = 'Removed' | 'Left' (Left = lines) | 'Failed' (Reason) }.
function Get-DetectionOutcome {
  $mode = Get-LanguageMode
  if ($mode -ne 'FullLanguage') {
    return @{ Verdict = 'Failed'; Reason = "it runs in $mode mode, untrusted: sign it with a certificate that the policy trusts, so that it runs in Full Language mode" }
  }
  try { $left = @(Find-Queue) + @(Find-DriverKey) + @(Find-Package) }
  catch { return @{ Verdict = 'Failed'; Reason = $_.Exception.Message } }
  if ($left) { return @{ Verdict = 'Left'; Left = $left } }
  @{ Verdict = 'Removed' }
}

# The one outcome; any record but verbose and debug ones fails the check.
function Select-DetectionOutcome([object[]] $Records) {
  $count = 0
  foreach ($record in $Records) {
    if ($record -is [hashtable] -and $record.ContainsKey('Verdict')) { $outcome = $record; $count++; continue }
    if ($record -is [VerboseRecord] -or $record -is [DebugRecord]) { continue }
    $what = if ($record -is [WarningRecord]) { "a warning: $record" } else { "$record" }
    return @{ Verdict = 'Failed'; Reason = "it wrote output of its own during the check ($what)" }
  }
  if ($count -ne 1) { return @{ Verdict = 'Failed'; Reason = "the check gave $count outcomes instead of one" } }
  $outcome
}

function ConvertTo-DetectionResult([hashtable] $Outcome) {
  $result = @{ ExitCode = 0; Output = $null; Verbose = @(); Error = $null }
  switch ($Outcome.Verdict) {
    'Removed' { $result.Output = "$DriverName removed" }
    'Left' { $result.Verbose = @($Outcome.Left | ForEach-Object { "left: $_" }) }
    default { $result.ExitCode = 1; $result.Error = "Test-KestrovanRemoved: the check failed: $($Outcome.Reason)" }
  }
  $result
}

# The only function that writes or exits; "left" lines only for its own
# -Verbose. Constrained Language Mode refuses [Console].
function Invoke-Detection {
  [CmdletBinding()]
  param()
  $VerbosePreference = if ($PSBoundParameters['Verbose'] -eq $true) { 'Continue' } else { 'SilentlyContinue' }
  try { $outcome = Select-DetectionOutcome @(Get-DetectionOutcome *>&1) }
  catch { $outcome = @{ Verdict = 'Failed'; Reason = $_.Exception.Message } }
  $result = ConvertTo-DetectionResult $outcome
  foreach ($line in $result.Verbose) { Write-Verbose $line }
  if ($null -ne $result.Output) { [Console]::Out.WriteLine($result.Output) }
  if ($null -ne $result.Error) {
    try { $mode = Get-LanguageMode } catch { $mode = 'FullLanguage' }
    if ($mode -eq 'FullLanguage') { [Console]::Error.WriteLine($result.Error) } else { Write-Error $result.Error -ErrorAction Continue }
  }
  exit $result.ExitCode
}

if ($MyInvocation.InvocationName -ne '.') { Invoke-Detection -Verbose:($PSBoundParameters['Verbose'] -eq $true) }
