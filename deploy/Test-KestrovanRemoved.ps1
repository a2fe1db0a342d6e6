<#
.SYNOPSIS
Tells a deployment engine whether the Kestrovan RX3617LQ PCL driver is gone.

.DESCRIPTION
Exit 0 and a line on standard output: gone. Exit 0 and none: left (-Verbose
says what). Exit 1 and the reason on standard error: failed.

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
$InfFieldLimit = 4095
$InfMatch = 'IgnoreCase, CultureInvariant, Multiline'

# --- Reads, each throwing when it fails
function Get-LanguageMode { "$($ExecutionContext.SessionState.LanguageMode)" }
function Open-MachineBaseKey {
  [RegistryKey]::OpenBaseKey('LocalMachine', 'Registry64')
}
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
  if ($Path -cnotmatch '^(.+)\\([^\\]+)$') { throw "the registry path HKLM\$Path has no parent key to list" }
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
    Where-Object Name -CMatch '^[Oo][Ee][Mm][0-9]+\.[Ii][Nn][Ff]\z' | ForEach-Object FullName
}

function Get-AnsiCodePage {
  if ($PSVersionTable.PSEdition -ne 'Core') { return [Encoding]::Default.CodePage }
  [Encoding]::RegisterProvider([CodePagesEncodingProvider]::Instance)
  $encoding = [CodePagesEncodingProvider]::Instance.GetEncoding(0)
  if ($encoding) { return $encoding.CodePage }
  if ($env:OS -eq 'Windows_NT') { return 65001 }
  throw 'this system has no ANSI code page'
}

function Read-InfText([string] $Path) {
  $bytes = [IO.File]::ReadAllBytes($Path)
  $raw = [Encoding]::GetEncoding(28591).GetString($bytes)
  switch -CaseSensitive -Regex ($raw) {
    '^\xFF\xFE' { return [Encoding]::Unicode.GetString($bytes).Substring(1) }
    '^\xFE\xFF' { return [Encoding]::BigEndianUnicode.GetString($bytes).Substring(1) }
    '^\xEF\xBB\xBF' { return [Encoding]::UTF8.GetString($bytes).Substring(1) }
  }
  $ansi = [Encoding]::GetEncoding((Get-AnsiCodePage))
  ($text = $ansi.GetString($bytes))
  if ($raw.Contains("`0")) { [Encoding]::Unicode.GetString($bytes); [Encoding]::BigEndianUnicode.GetString($bytes) }
  if ($text.Length -ne $raw.Length -and -not ($text -creplace '[^\x00-\x7F]').Equals($raw -creplace '[^\x00-\x7F]')) {
    foreach ($lead in 128..255) { if ($ansi.GetCharCount([byte[]] ($lead, 92)) -eq 1) { $raw = $raw.Replace("$([char] $lead)\", "$([char] $lead)?") } }
    $raw
  }
}

# --- INF files (docs/detection-script.md)
$InfVersionField = '0*(?:[0-9]{1,4}|[1-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-4])'

# Per set of strings sections, a value's readings.
function Resolve-InfToken([string] $Value, $Sets) {
  $forms = @(foreach ($token in @('%([^%]*)%') + @(if ($Value.Contains('%%')) { '%((?:[^%]|%%)*)%' })) {
      $parts = [regex]::Split($Value, $token)
      $keys = [hashtable]::new()
      for ($k = 1; $k -lt $parts.Count; $k += 2) {
        $key = $parts[$k].Replace('%%', '%')
        $parts[$k] = if ($key) { "`r$key`n%$($parts[$k])%`r" } else { '%' }
        $keys[$parts[$k]] = $key.ToLowerInvariant()
      }
      @{ Base = -join $parts; Keys = $keys; Joined = $token.Length -gt 9 }
    })
  foreach ($set in $Sets) {
    , @(foreach ($form in $forms) {
        $reading = $form.Base
        foreach ($marker in $form.Keys.Keys) {
          foreach ($strings in $set) { if ($strings.ContainsKey(($key = $form.Keys[$marker]))) { $reading = $reading.Replace($marker, $strings[$key]); break } }
        }
        $reading = $reading -creplace '\r[^\n]*\n([^\r]*)\r', '$1'
        if (-not ($form.Joined -and $reading.Equals($Value))) { $reading }
      })
  }
}

# Per reading of LF text: Class, ClassGuid, Provider, DriverVer, Problem.
function Get-InfVersionInfo([string] $Text) {
  $parts = [regex]::Split($Text, '(?m)^[^\S\n]*\[([^\]\n]*)[^\n]*$')
  $sections = [ordered]@{}
  for ($i = 1; $i -lt $parts.Count; $i += 2) {
    $name = $parts[$i].Trim().ToLowerInvariant()
    if ($name -cmatch '^(version|strings(\.[0-9a-f]{1,4})?)\z') { $sections[$name] += [regex]::Replace($parts[$i + 1], '(?<keep>"[^"\n]*"?|%(?:[^%\s"]|%%)*%)|;[^\n]*|\\[^\S\n]*(?:;[^\n]*)?(?:\n[^\S\n]*|$)', '${keep}') }
  }
  $long = "(?m)^[^\n]{$($InfFieldLimit + 1)}"
  $problem = @(@($sections.Values) -cmatch $long).Count
  $fields = @{}
  $names = [hashtable]::new()
  foreach ($field in 'Class', 'ClassGuid', 'Provider', 'DriverVer') {
    $fields[$field] = $values = @(foreach ($direction in '', ', RightToLeft') { [regex]::Match("$($sections['version'])", "^[^\S\n]*`"?$field`"?[^\S\n]*=([^\n]*)$", "$InfMatch$direction").Groups[1].Value })
    foreach ($name in @($values -cmatch '%') -csplit '%') { $names[$name] = 1 }
  }
  $names = @($names.Keys) -cmatch '.' -creplace '\W', '\$0' -join '|'
  $found = [ordered]@{ strings = @{}, @{} }
  foreach ($name in @(if ($names) { @($sections.Keys) -cmatch '^s' })) {
    $found[$name] = @(foreach ($direction in ', RightToLeft', '') {
        $set = [hashtable]::new()
        foreach ($match in [regex]::Matches($sections[$name], "^[^\S\n]*`"?((?:$names)(?:%%?(?:$names))*)`"?[^\S\n]*=([^\n]*)$", "$InfMatch$direction")) { $set[$match.Groups[1].Value.Replace('%%', '%').ToLowerInvariant()] = $match.Groups[2].Value.Trim() -creplace '^"(.*)"$', '$1' -creplace '""', '"' }
        $set
      })
  }
  foreach ($c in 0, 1) {
    $sets = @(foreach ($name in $found.Keys) { if ($name -ceq 'strings' -or $found[$name][$c].Count) { , @($found[$name][$c], $found.strings[$c]) } })
    $infos = @(foreach ($set in $sets) { @{ Problem = $problem } })
    foreach ($field in $fields.Keys) {
      $value = $fields[$field][$c]
      $readings = @(if ($value.Contains('%')) { Resolve-InfToken $value $sets } else { foreach ($set in $sets) { , @($value) } })
      for ($j = 0; $j -lt $sets.Count; $j++) {
        $values = $readings[$j]
        $infos[$j].Problem += @($values -cmatch $long).Count
        if ($field -eq 'DriverVer') { $values = $values -creplace ('^(?:{0},({0}))?.*' -f '(?>(?:"[^"]*"?|[^,"]+)*)'), '$1' }
        $infos[$j][$field] = @(@($values -creplace '^(?>\s*)(?:"(.*)"|(.*\S))?\s*$', '$1$2' -creplace '""', '"') -cmatch '.')
      }
    }
    $infos
  }
}

# Throws when an unreadable version may be the product's.
function Test-ProductPackage([hashtable] $Info) {
  $printer = if ($Info.ClassGuid.Count) { $Info.ClassGuid -contains $PrinterClassGuid } else { $Info.Class -contains 'Printer' }
  if (-not ($printer -and ($Info.Provider -cmatch $ProviderMarker))) { return $false }
  $field = $InfVersionField
  if ($Info.DriverVer -cmatch "^\s*0*$($ProductVersion -join '\.0*')(\.$field){0,2}\s*$") { return $true }
  $unreadable = @($Info.DriverVer -cnotmatch "^\s*$field(\.$field){0,3}\s*$")
  if ($unreadable) { throw "its DriverVer version '$($unreadable[0])' cannot be read as a version" }
  $false
}

# --- The check
function Test-DriverValue($Value) {
  $Value -and $Value.Data -is [string] -and [string]::Equals(@($Value.Data -csplit "`0")[0], $DriverName, 'Ordinal')
}
function Find-Queue {
  foreach ($queue in @(Get-MachineSubKeyName $PrintersKeyPath)) {
    if (Test-DriverValue (Get-MachineValue "$PrintersKeyPath\$queue" 'Printer Driver')) { $queue }
  }
}
function Find-DriverKey {
  foreach ($environment in @(Get-MachineSubKeyName $EnvironmentsKeyPath)) {
    $drivers = "$EnvironmentsKeyPath\$environment\Drivers"
    if (-not (Test-MachineKey $drivers)) { continue }
    foreach ($version in @(Get-MachineSubKeyName $drivers)) {
      if (Test-MachineKey "$drivers\$version\$DriverName") { "$drivers\$version\$DriverName" }
    }
  }
}

# @{ Name; Documented; Line } of each file that a reading finds.
function Find-Package {
  foreach ($path in @(Get-PublishedInfPath)) {
    $failure = $null
    $name = $path -creplace '^.*[\\/]'
    $texts = @(@(Read-InfText $path).Replace("`r`n", "`n").Replace("`r", "`n"))
    $decoded = $texts.Count
    # Where a line opens a string, also joined to its close.
    $texts += @(foreach ($text in $texts -cmatch '(?m)^(?>[^"\n]*(?:"[^"\n]*"[^"\n]*)*)"[^"\n]*$') { [regex]::Replace($text, '"[^"]*"|%(?:[^%\s"]|%%)*%|;[^\n]*', { $args[0].Value.Replace("`n", '') }) })
    $found = @(for ($r = 0; $r -lt $texts.Count; $r++) {
        foreach ($info in Get-InfVersionInfo $texts[$r]) {
          $provider = $info.Provider -join ' / '
          try { if (Test-ProductPackage $info) { @{ Name = $name; Documented = $r -eq 0; Line = "package $name (provider $provider, version $($info.DriverVer -join ' / '))" } } }
          catch { $failure = "the INF file $path is a printer package of provider $provider, but $($_.Exception.Message)" }
          if ($info.Problem -and $r -lt $decoded -and "$($texts[$r])`n$provider".Contains($ProviderMarker)) { $failure = "the INF file $path has a value over $InfFieldLimit characters, and it may be the product's" }
        }
      })
    if ($found) { $found[0] } elseif ($failure) { throw $failure }
  }
}

# Verdict: Removed, Left (Left, Queues, DriverKeys, Packages) or Failed (Reason).
function Get-DetectionOutcome {
  $mode = Get-LanguageMode
  if ($mode -ne 'FullLanguage') {
    return @{ Verdict = 'Failed'; Reason = "it runs in $mode mode, untrusted: sign it with a certificate that the policy trusts, so that it runs in Full Language mode" }
  }
  try { $queues = @(Find-Queue); $keys = @(Find-DriverKey); $found = @(Find-Package) }
  catch { return @{ Verdict = 'Failed'; Reason = $_.Exception.Message } }
  $left = @(foreach ($queue in $queues) { "queue '$queue' uses the driver" }) + @($keys -creplace '^', 'driver key HKLM\') + @($found | ForEach-Object Line)
  foreach ($package in $found) { $package.Remove('Line') }
  if ($left) { return @{ Verdict = 'Left'; Left = $left; Queues = $queues; DriverKeys = $keys; Packages = $found } }
  @{ Verdict = 'Removed' }
}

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

# The only function that writes or exits.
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
