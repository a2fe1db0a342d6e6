<#
.SYNOPSIS
Tells whether the Kestrovan RX3617LQ PCL printer driver is gone from this
machine, in the form that deployment engines read from a detection script.

.DESCRIPTION
The product is gone when all three hold:
  1. no printer queue's "Printer Driver" value is exactly
     "Kestrovan RX3617LQ PCL" (compared as kestrovan-uninstall.exe compares
     it: a string value, case-sensitive, every character counts);
  2. no print environment holds the driver under any of its version keys
     (HKLM\SYSTEM\CurrentControlSet\Control\Print\Environments\<environment>\
     Drivers\<version>\Kestrovan RX3617LQ PCL);
  3. the driver store holds no printer-class package whose provider name
     contains "Kestrovan" and whose version is 286.123 or 286.123.*. Each
     third-party package in the store has its INF file published as
     %windir%\INF\oem<N>.inf; the script reads the [Version] section of each.

Outcome, as Intune's custom detection scripts and Configuration Manager's
script detection methods read it:
  exit 0, one line on standard output   the product is gone ("detected");
  exit 0, nothing on standard output    something is left ("not detected");
                                        run with -Verbose to see what;
  exit 1, the reason on standard error  the check itself failed: no verdict,
                                        and never the line of "detected".

Run it in 64-bit Windows PowerShell 5.1, as SYSTEM or as an administrator.
Every read that the verdict depends on stops the check on error, so that a
failed read is never taken for "nothing there". A warning, or any output
that is not the check's own, also fails the check: with redirected output,
Windows PowerShell writes warnings to standard output, where an engine would
take them for "detected".

In Constrained Language Mode (a WDAC or AppLocker policy that does not trust
the script) the check fails at once and says so: sign the script with a
certificate that the policy trusts, and it runs in Full Language mode.

.EXAMPLE
powershell.exe -NoProfile -ExecutionPolicy Bypass -File .\Test-KestrovanRemoved.ps1 -Verbose
#>
[CmdletBinding()]
param()

Set-StrictMode -Version 2.0
$ErrorActionPreference = 'Stop'
$WarningPreference = 'Continue'
$ProgressPreference = 'SilentlyContinue'

$DriverName = 'Kestrovan RX3617LQ PCL'
$PrintersKeyPath = 'SOFTWARE\Microsoft\Windows NT\CurrentVersion\Print\Printers'
$EnvironmentsKeyPath = 'SYSTEM\CurrentControlSet\Control\Print\Environments'
$PrinterClassName = 'Printer'
$PrinterClassGuid = '{4d36e979-e325-11ce-bfc1-08002be10318}'
$ProviderMarker = 'Kestrovan'
$VersionMarker = '286.123'
$ReasonPrefix = 'Test-KestrovanRemoved: the check failed: '

# --- Reads -----------------------------------------------------------------
# One small function for each kind of read, so that tests can put their own
# machine behind them. Each throws when the read fails; none of them decides
# anything.

<#
.SYNOPSIS
The session's language mode: FullLanguage, or ConstrainedLanguage under a
WDAC or AppLocker policy that does not trust this script.
#>
function Get-LanguageMode {
    return "$($ExecutionContext.SessionState.LanguageMode)"
}

# HKEY_LOCAL_MACHINE\<Path> opened read-only in the 64-bit view, or $null
# when the key does not exist. Access denied throws.
function Open-MachineKey([string] $Path) {
    $machine = [Microsoft.Win32.RegistryKey]::OpenBaseKey([Microsoft.Win32.RegistryHive]::LocalMachine,
        [Microsoft.Win32.RegistryView]::Registry64)
    try { return $machine.OpenSubKey($Path, $false) }
    finally { $machine.Close() }
}

<#
.SYNOPSIS
Whether the key HKLM\<Path> exists.
#>
function Test-MachineKey([string] $Path) {
    $key = Open-MachineKey $Path
    if ($null -eq $key) { return $false }
    $key.Close()
    return $true
}

<#
.SYNOPSIS
The names of the subkeys of HKLM\<Path>, read through the .NET registry API
so that no character of a name ("[", "]", "*", "?", "/") means anything.
Throws when the key does not exist.
#>
function Get-MachineSubKeyName([string] $Path) {
    $key = Open-MachineKey $Path
    if ($null -eq $key) { throw "the registry key HKLM\$Path does not exist" }
    try { $key.GetSubKeyNames() }
    finally { $key.Close() }
}

<#
.SYNOPSIS
The value <Name> of HKLM\<Path> as @{ Kind = <RegistryValueKind>; Data =
<value> }, or $null when the key or the value does not exist. REG_EXPAND_SZ
data comes expanded, as the program reads it.
#>
function Get-MachineValue([string] $Path, [string] $Name) {
    $key = Open-MachineKey $Path
    if ($null -eq $key) { return $null }  # deleted since it was listed
    try {
        if (-not ($key.GetValueNames() -contains $Name)) { return $null }
        return @{ Kind = "$($key.GetValueKind($Name))"; Data = $key.GetValue($Name) }
    }
    finally { $key.Close() }
}

<#
.SYNOPSIS
The full paths of the published INF files of the third-party driver
packages: %windir%\INF\oem<N>.inf. Throws when the folder cannot be read.
#>
function Get-PublishedInfPath {
    if (-not $env:windir) { throw 'the windir environment variable is not set' }
    $folder = Join-Path $env:windir 'INF'
    Get-ChildItem -LiteralPath $folder -Filter 'oem*.inf' -File -Force -ErrorAction Stop |
        Where-Object { $_.Name -match '^oem[0-9]+\.inf$' } |
        ForEach-Object { $_.FullName }
}

<#
.SYNOPSIS
The text of an INF file. Get-Content decodes by the byte order mark
(UTF-16LE, UTF-8), and a file without one in the ANSI code page, which is
how INF files are written. Throws when the file cannot be read.
#>
function Read-InfText([string] $Path) {
    $text = Get-Content -LiteralPath $Path -Raw -ErrorAction Stop
    if ($null -eq $text) { return '' }  # an empty file
    return $text
}

# --- The INF [Version] section ----------------------------------------------

# The values of a line's right-hand side with every %token% replaced by each
# of its definitions in [Strings] and [Strings.<language>] sections: a token
# defined differently per language gives one value per definition, so that a
# marker found in any language counts. "%%" is a literal percent sign; a
# token defined nowhere stays as it is.
function Resolve-InfToken([string] $Value, [hashtable] $Strings) {
    $results = @('')
    foreach ($piece in [regex]::Split($Value, '(%[^%]*%)')) {
        $choices = @($piece)
        if ($piece -eq '%%') { $choices = @('%') }
        elseif ($piece -match '^%(.+)%$' -and $Strings.ContainsKey($Matches[1].ToLowerInvariant())) {
            $choices = $Strings[$Matches[1].ToLowerInvariant()]
        }
        $results = @(foreach ($result in $results) { foreach ($choice in $choices) { $result + $choice } })
    }
    return $results
}

# A value without its enclosing double quotes; "" inside them is one quote.
function ConvertFrom-InfQuoted([string] $Value) {
    $Value = $Value.Trim()
    if ($Value.Length -ge 2 -and $Value.StartsWith('"') -and $Value.EndsWith('"')) {
        return $Value.Substring(1, $Value.Length - 2).Replace('""', '"')
    }
    return $Value
}

<#
.SYNOPSIS
Reads the [Version] section of an INF text: @{ Class; ClassGuid; Provider;
DriverVersion }, each a list of the values found, %tokens% resolved, quotes
removed; DriverVersion is the version part of DriverVer. Section and key
names are compared without regard to case, as Windows does; a comment
starts at a semicolon outside double quotes.
#>
function Get-InfVersionInfo([string] $Text) {
    $version = @{}
    $strings = @{}
    $Text = $Text -replace '\r\n?', "`n"
    # Only [Version] and the strings sections are read line by line: the
    # rest, model lists above all, is most of a printer INF.
    $headers = @([regex]::Matches($Text, '(?m)^[ \t]*\[([^\]\n]*)\]'))
    for ($i = 0; $i -lt $headers.Count; $i++) {
        $section = $headers[$i].Groups[1].Value.Trim().ToLowerInvariant()
        $inStrings = $section -eq 'strings' -or $section.StartsWith('strings.')
        if (-not ($section -eq 'version' -or $inStrings)) { continue }
        $start = $headers[$i].Index + $headers[$i].Length
        $end = $Text.Length
        if ($i + 1 -lt $headers.Count) { $end = $headers[$i + 1].Index }
        foreach ($line in $Text.Substring($start, $end - $start).Split("`n")) {
            # Drops the comment; a quote left open runs to the end of the line.
            if ($line -match '^((?:[^;"]|"[^"]*(?:"|$))*)') { $line = $Matches[1] }
            if ($line -notmatch '^([^=]+)=(.*)$') { continue }
            $name = (ConvertFrom-InfQuoted $Matches[1]).ToLowerInvariant()
            $value = $Matches[2]
            $table = $version
            if ($inStrings) { $table = $strings; $value = ConvertFrom-InfQuoted $value }
            if (-not $table.ContainsKey($name)) { $table[$name] = @() }
            $table[$name] += , $value
        }
    }

    $info = @{ Class = @(); ClassGuid = @(); Provider = @(); DriverVersion = @() }
    foreach ($field in @('Class', 'ClassGuid', 'Provider', 'DriverVer')) {
        if (-not $version.ContainsKey($field.ToLowerInvariant())) { continue }
        foreach ($raw in $version[$field.ToLowerInvariant()]) {
            foreach ($value in @(Resolve-InfToken $raw $strings)) {
                if ($field -eq 'DriverVer') {
                    # DriverVer = mm/dd/yyyy[,w.x.y.z]
                    $parts = $value.Split(',')
                    if ($parts.Count -ge 2) { $info.DriverVersion += , (ConvertFrom-InfQuoted $parts[1]) }
                }
                else { $info[$field] += , (ConvertFrom-InfQuoted $value) }
            }
        }
    }
    return $info
}

<#
.SYNOPSIS
Whether an INF's [Version] section is the product's: printer class (by
ClassGuid, or by Class where there is no ClassGuid), a provider that contains
"Kestrovan" with that letter case, and version 286.123 or 286.123.*. Where a
field has several values (one per language), any of them counts.
#>
function Test-ProductPackage([hashtable] $Info) {
    # -contains compares without regard to case, as Windows compares classes.
    $printer = if ($Info.ClassGuid.Count -gt 0) { $Info.ClassGuid -contains $PrinterClassGuid }
    else { $Info.Class -contains $PrinterClassName }
    $provider = @($Info.Provider | Where-Object { $_.Contains($ProviderMarker) }).Count -gt 0
    $version = @($Info.DriverVersion | Where-Object { $_ -eq $VersionMarker -or $_.StartsWith("$VersionMarker.") }).Count -gt 0
    return $printer -and $provider -and $version
}

# --- The check ---------------------------------------------------------------

# Whether a "Printer Driver" value names the product's driver, as the program
# reads it: a string equal to the name, case and all. Only REG_SZ and
# REG_EXPAND_SZ data come as one string; REG_MULTI_SZ comes as an array.
function Test-DriverValue($Value) {
    return $null -ne $Value -and $Value.Data -is [string] -and $Value.Data -ceq $DriverName
}

<#
.SYNOPSIS
One line for each printer queue whose driver is the product's.
#>
function Find-Queue {
    foreach ($queueName in @(Get-MachineSubKeyName $PrintersKeyPath)) {
        if (Test-DriverValue (Get-MachineValue "$PrintersKeyPath\$queueName" 'Printer Driver')) {
            "queue '$queueName' uses the driver"
        }
    }
}

<#
.SYNOPSIS
One line for each version key of each print environment (Windows x64,
Windows NT x86, Windows ARM64, ...; Version-3 for v3 drivers, Version-4 for
v4) that holds the driver.
#>
function Find-DriverKey {
    foreach ($environment in @(Get-MachineSubKeyName $EnvironmentsKeyPath)) {
        $driversPath = "$EnvironmentsKeyPath\$environment\Drivers"
        if (-not (Test-MachineKey $driversPath)) { continue }  # an environment without drivers
        foreach ($version in @(Get-MachineSubKeyName $driversPath)) {
            $driverPath = "$driversPath\$version\$DriverName"
            if (Test-MachineKey $driverPath) { "driver key HKLM\$driverPath" }
        }
    }
}

<#
.SYNOPSIS
One line for each driver store package of the product, by its published INF.
The [Version] section is parsed only where the provider marker occurs in the
file at all, which passes over almost every other maker's package at the
cost of one search.
#>
function Find-Package {
    foreach ($path in @(Get-PublishedInfPath)) {
        $text = Read-InfText $path
        if (-not $text.Contains($ProviderMarker)) { continue }
        $info = Get-InfVersionInfo $text
        if (Test-ProductPackage $info) {
            $name = $path -replace '^.*[\\/]', ''
            "package $name (provider $($info.Provider -join ' / '), version $($info.DriverVersion -join ' / '))"
        }
    }
}

<#
.SYNOPSIS
Runs the check and returns its outcome, without writing anything:
@{ Verdict = 'Removed' }, @{ Verdict = 'Left'; Left = <lines> } or
@{ Verdict = 'Failed'; Reason = <text> }.
#>
function Get-DetectionOutcome {
    # Nothing of the kind refused in Constrained Language Mode may run before this.
    if ((Get-LanguageMode) -ne 'FullLanguage') {
        return @{ Verdict = 'Failed'; Reason = ("it runs in $(Get-LanguageMode) mode, where a WDAC or AppLocker policy " +
            'does not trust it and the registry cannot be read; sign it with a certificate that the policy ' +
            'trusts, so that it runs in Full Language mode') }
    }
    # Set in a 32-bit process on 64-bit Windows, which sees the 32-bit registry.
    if ($env:PROCESSOR_ARCHITEW6432) {
        return @{ Verdict = 'Failed'; Reason = ('it runs in 32-bit PowerShell on 64-bit Windows, which reads ' +
            'the 32-bit view of the registry; run it as a 64-bit process (Intune: "Run script as 32-bit ' +
            'process on 64-bit clients" set to No)') }
    }
    try {
        $left = @(Find-Queue) + @(Find-DriverKey) + @(Find-Package)
    }
    catch {
        return @{ Verdict = 'Failed'; Reason = $_.Exception.Message }
    }
    if ($left.Count -eq 0) { return @{ Verdict = 'Removed' } }
    return @{ Verdict = 'Left'; Left = $left }
}

<#
.SYNOPSIS
The outcome among everything that the check wrote to any stream. Verbose and
debug records pass; a warning, an error record, information (Write-Host) or
any other object than the one outcome fails the check, since Windows
PowerShell would put it on standard output.
#>
function Select-DetectionOutcome([object[]] $Records) {
    $outcomes = @()
    foreach ($record in $Records) {
        # The outcome first: in Constrained Language Mode, where the check
        # gives nothing else, no other type is named.
        if ($record -is [hashtable] -and $record.ContainsKey('Verdict')) { $outcomes += , $record; continue }
        if ($record -is [System.Management.Automation.VerboseRecord] -or
            $record -is [System.Management.Automation.DebugRecord]) { continue }
        $what = "$record"
        if ($record -is [System.Management.Automation.WarningRecord]) { $what = "a warning: $($record.Message)" }
        elseif ($record -is [System.Management.Automation.ErrorRecord]) { $what = "an error: $record" }
        elseif ($record -is [System.Management.Automation.InformationRecord]) { $what = "host output: $($record.MessageData)" }
        return @{ Verdict = 'Failed'; Reason = "it wrote output of its own during the check ($what)" }
    }
    if ($outcomes.Count -ne 1) {
        return @{ Verdict = 'Failed'; Reason = "the check gave $($outcomes.Count) outcomes instead of one" }
    }
    return $outcomes[0]
}

<#
.SYNOPSIS
What the engines see of an outcome: @{ ExitCode; Output (the line for
standard output, or $null); Verbose (lines); Error (the line for standard
error, or $null) }.
#>
function ConvertTo-DetectionResult([hashtable] $Outcome) {
    switch ($Outcome.Verdict) {
        'Removed' { return @{ ExitCode = 0; Output = "$DriverName removed"; Verbose = @(); Error = $null } }
        'Left' {
            return @{ ExitCode = 0; Output = $null; Verbose = @($Outcome.Left | ForEach-Object { "left: $_" }); Error = $null }
        }
        default { return @{ ExitCode = 1; Output = $null; Verbose = @(); Error = "$ReasonPrefix$($Outcome.Reason)" } }
    }
}

# A line on standard error. Constrained Language Mode refuses [Console], so
# there the line goes out as an error record, which the host also writes to
# standard error.
function Write-StandardError([string] $Line) {
    if ((Get-LanguageMode) -eq 'FullLanguage') { [Console]::Error.WriteLine($Line) }
    else { Write-Error -Message $Line -ErrorAction Continue }
}

<#
.SYNOPSIS
The entry point: runs the check, writes its outcome to the streams, and ends
the script with its exit code. The only function here that writes or exits.
#>
function Invoke-Detection {
    try { $outcome = Select-DetectionOutcome @(Get-DetectionOutcome *>&1) }
    catch { $outcome = @{ Verdict = 'Failed'; Reason = $_.Exception.Message } }
    $result = ConvertTo-DetectionResult $outcome
    foreach ($line in $result.Verbose) { Write-Verbose $line }
    if ($null -ne $result.Output) { [Console]::Out.WriteLine($result.Output) }
    if ($null -ne $result.Error) { Write-StandardError $result.Error }
    exit $result.ExitCode
}

# Dot-sourcing the file (". .\Test-KestrovanRemoved.ps1") only defines the
# functions above; running it runs the check.
if ($MyInvocation.InvocationName -ne '.') {
    Invoke-Detection
}
