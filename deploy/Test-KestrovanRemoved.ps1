<#
.SYNOPSIS
Tells whether the Kestrovan RX3617LQ PCL printer driver is gone from this
machine, in the form that deployment engines read from a detection script.

.DESCRIPTION
The product is gone when no printer queue's "Printer Driver" value is
"Kestrovan RX3617LQ PCL" (a string up to its first NUL, compared ordinally),
no print environment holds that driver under any version key, and no
published %windir%\INF\oem<N>.inf, read as Windows reads INF files, is a
printer package whose provider contains "Kestrovan" and whose DriverVer
version is 286.123 (286.0123.0.0 too).

Outcome, as Intune and Configuration Manager read a detection script:
  exit 0, one line on standard output   the product is gone ("detected");
  exit 0, nothing on standard output    something is left; -Verbose says what;
  exit 1, the reason on standard error  the check itself failed: no verdict.

A read that fails, a warning or any output not the check's own fails the
check. It runs in Windows PowerShell 5.1 and PowerShell 7, 64- or 32-bit, as
SYSTEM or an administrator; in Constrained Language Mode it fails: sign it
with a certificate that the WDAC or AppLocker policy trusts.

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
$ProductVersion = @(286, 123)
$InfFieldLimit = 4096
$ReasonPrefix = 'Test-KestrovanRemoved: the check failed: '

# --- Reads: one small function for each kind, so that tests can put their own
# machine behind them. Each throws when its read fails; none decides anything.

function Get-LanguageMode { "$($ExecutionContext.SessionState.LanguageMode)" }

# HKLM in the 64-bit registry view, from 64- and 32-bit processes alike.
function Open-MachineBaseKey {
    [Microsoft.Win32.RegistryKey]::OpenBaseKey([Microsoft.Win32.RegistryHive]::LocalMachine, [Microsoft.Win32.RegistryView]::Registry64)
}

# HKLM\<Path> read-only, for the caller to close. .NET gives $null for a
# missing key and for most failures alike: open only keys a listing showed.
function Open-MachineKey([string] $Path) {
    $machine = Open-MachineBaseKey
    try { $key = $machine.OpenSubKey($Path, $false) }
    finally { $machine.Close() }
    if ($null -eq $key) { throw "the registry key HKLM\$Path could not be opened" }
    $key
}

# Whether a listing holds the name, compared as the registry compares names.
function Test-ListedName($Names, [string] $Name) {
    foreach ($listed in $Names) {
        if ([string]::Equals($listed, $Name, [System.StringComparison]::OrdinalIgnoreCase)) { return $true }
    }
    $false
}

# Whether HKLM\<Path> exists, as its parent's listing shows.
function Test-MachineKey([string] $Path) {
    if ($Path -notmatch '^(.+)\\([^\\]+)$') { throw "the registry path HKLM\$Path has no parent key to list" }
    $leaf = $Matches[2]
    $parent = Open-MachineKey $Matches[1]
    try { Test-ListedName $parent.GetSubKeyNames() $leaf }
    finally { $parent.Close() }
}

function Get-MachineSubKeyName([string] $Path) {
    if (-not (Test-MachineKey $Path)) { throw "the registry key HKLM\$Path does not exist" }
    $key = Open-MachineKey $Path
    try { $key.GetSubKeyNames() }
    finally { $key.Close() }
}

# The value <Name> of a listed key as @{ Kind; Data }, REG_EXPAND_SZ data
# expanded; $null when the key does not list it.
function Get-MachineValue([string] $Path, [string] $Name) {
    $key = Open-MachineKey $Path
    try {
        if (-not (Test-ListedName $key.GetValueNames() $Name)) { return $null }
        $data = $key.GetValue($Name)
        if ($null -eq $data) { throw "the registry value '$Name' of HKLM\$Path is listed but could not be read" }
        @{ Kind = "$($key.GetValueKind($Name))"; Data = $data }
    }
    finally { $key.Close() }
}

# The INF files of the third-party driver packages: %windir%\INF\oem<N>.inf.
function Get-PublishedInfPath {
    if (-not $env:windir) { throw 'the windir environment variable is not set' }
    Get-ChildItem -LiteralPath (Join-Path $env:windir 'INF') -Filter 'oem*.inf' -File -Force -ErrorAction Stop |
        Where-Object { $_.Name -match '^oem[0-9]+\.inf$' } | ForEach-Object { $_.FullName }
}

function Read-InfByte([string] $Path) { , [System.IO.File]::ReadAllBytes($Path) }

# The ANSI code page (GetACP), in which Windows reads an INF file without a
# byte order mark.
function Get-AnsiCodePage {
    if ($PSVersionTable.PSEdition -ne 'Core') { return [System.Text.Encoding]::Default.CodePage }
    $encoding = [System.Text.CodePagesEncodingProvider]::Instance.GetEncoding(0)
    if ($encoding) { return $encoding.CodePage }
    # On Windows the provider has every ANSI code page but UTF-8.
    if ($IsWindows) { return 65001 }
    throw 'this system has no ANSI code page to read INF files in'
}

# The text of an INF file's bytes as Windows decodes it: by its byte order
# mark, else in the ANSI code page, each line on its own so that no
# character takes a line end. $null for a NUL byte without a byte order mark.
function ConvertFrom-InfByte($Bytes, $AnsiCodePage) {
    $latin1 = [System.Text.Encoding]::GetEncoding(28591)
    $raw = $latin1.GetString($Bytes)
    foreach ($bom in @(@('^\xFF\xFE', 'Unicode'), @('^\xFE\xFF', 'BigEndianUnicode'), @('^\xEF\xBB\xBF', 'UTF8'))) {
        if ($raw -match $bom[0]) { return [System.Text.Encoding]::($bom[1]).GetString($Bytes).Substring(1) }
    }
    if ($raw.Contains("`0")) { return $null }
    if ($PSVersionTable.PSEdition -eq 'Core') {
        [System.Text.Encoding]::RegisterProvider([System.Text.CodePagesEncodingProvider]::Instance)
    }
    $encoding = [System.Text.Encoding]::GetEncoding($AnsiCodePage)
    $text = $encoding.GetString($Bytes)
    # Decoded whole, as line by line unless a lead byte at a line's end took it.
    if ($text.Split("`r`n".ToCharArray()).Count -eq $raw.Split("`r`n".ToCharArray()).Count) { return $text }
    -join @(foreach ($line in [regex]::Split($raw, '([\r\n])')) { $encoding.GetString($latin1.GetBytes($line)) })
}

# The text of a published INF file, or $null for one that cannot be read as
# INF text and has no byte that spells "Kestrovan" in an encoding Windows
# reads INF files in. For a file that has, throws instead, naming it.
function Read-InfText([string] $Path) {
    $bytes = Read-InfByte $Path
    $text = ConvertFrom-InfByte $bytes (Get-AnsiCodePage)
    $raw = [System.Text.Encoding]::GetEncoding(28591).GetString($bytes)
    $inBytes = [regex]::Matches($raw, $ProviderMarker).Count
    if ($null -eq $text) {
        if ($inBytes -or $raw.Contains(($ProviderMarker.ToCharArray() -join "`0"))) {
            throw "the INF file $Path has NUL bytes but no byte order mark, as UTF-16 without one; its provider cannot be read"
        }
        return $null
    }
    $inText = [regex]::Matches($text, $ProviderMarker).Count
    if ($inText -lt $inBytes) {
        throw ("the INF file $Path holds `"$ProviderMarker`" $inBytes time(s) in its bytes but $inText time(s) " +
            'in its decoded text; its provider cannot be read')
    }
    $text
}

# --- The INF [Version] section: read by Windows' rules, each step a pass of
# a regular expression or a loop of a few string operations for each entry,
# so that the work grows with the file and no faster (docs/development.md).

# A section header: a line that starts with "[", whatever the line before it
# ended with. The name runs to "]".
$InfHeaderPattern = '(?m)^[ \t]*\[([^\]\n]*)[^\n]*$'
# In a section: quoted strings (to their quote or the line's end) and tokens
# kept, comments dropped, a backslash ending a line joins the next one.
$InfCleanPattern = '(?<keep>"[^"\n]*"?|%(?:[^%\s"]|%%)*%)|;[^\n]*|\\[ \t]*(?:;[^\n]*)?(?:\n[ \t]*|$)'
$InfOpenQuotePattern = '(?m)^[^"\n]*(?:"[^"\n]*"[^"\n]*)*"[^"\n]*$'
# DriverVer = mm/dd/yyyy,w.x.y.z: the version, else nothing. A comma inside
# quotes separates nothing.
$InfDriverVerPattern = '^(?:(?>(?:"[^"]*"?|[^,"]+)*),((?>(?:"[^"]*"?|[^,"]+)*)))?.*'
# A version field as Windows reads it: digits, less than 65535.
$InfVersionField = '0*(?:[0-9]{1,4}|[1-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-4])'

# Each value with its %strkey% tokens replaced from the strings section
# $Lookup[0], else from [Strings] ($Lookup[1]). "%%" is "%", in a key too:
# "%A%%B%" is the key "A%B" where that is defined (up to $Joins "%" in a
# key), else the tokens A and B. A token defined nowhere stays as it is.
function Resolve-InfToken($Values, $Lookup, $Joins) {
    foreach ($value in $Values) {
        $pieces = $value.Split('%')
        $last = $pieces.Count - 1
        $k = 1
        -join @($pieces[0]
            while ($k -le $last) {
                if ($k -eq $last) { '%' + $pieces[$k]; break }
                if ($pieces[$k] -eq '') { '%' + $pieces[$k + 1]; $k += 2; continue }
                $name = $pieces[$k]
                $end = $k
                $longer = $name
                for ($j = $k; $j -lt $k + 2 * $Joins -and $j + 2 -lt $last -and $pieces[$j + 1] -eq ''; $j += 2) {
                    $longer = "$longer%$($pieces[$j + 2])"
                    if ($Lookup[0].ContainsKey($longer) -or $Lookup[1].ContainsKey($longer)) { $name = $longer; $end = $j + 2 }
                }
                $definition = $Lookup[0][$name]
                if ($null -eq $definition) { $definition = $Lookup[1][$name] }
                if ($null -eq $definition) { "%$name%" } else { $definition }
                $pieces[$end + 1]
                $k = $end + 2
            })
    }
}

<#
.SYNOPSIS
Reads the [Version] section of an INF text: @{ Class; ClassGuid; Provider;
DriverVer (its version); Problem }, each field a list of all its values,
tokens resolved once for each strings section, quotes removed. Problem, if
any, is what Windows may read otherwise: an entry or a field over its limit
of 4,096 characters, or a quote left open.
#>
function Get-InfVersionInfo([string] $Text) {
    $strings = [ordered]@{}
    $problem = $null
    $parts = [regex]::Split(($Text -replace '\r\n?', "`n"), $InfHeaderPattern)
    # The entries of [Version]; each strings section as a table of its keys'
    # first definitions.
    $version = @(for ($i = 1; $i -lt $parts.Count; $i += 2) {
            $section = $parts[$i].Trim().ToLowerInvariant()
            if (-not ($section -eq 'version' -or $section -match '^strings(\.|$)')) { continue }
            $body = [regex]::Replace($parts[$i + 1], $InfCleanPattern, '${keep}')
            if ($body -match "(?m)^[^\n]{$($InfFieldLimit + 1)}") { $problem = "an entry longer than $InfFieldLimit characters" }
            if ($body -match $InfOpenQuotePattern) { $problem = "a quoted string left open at a line's end" }
            # "<key>=<value>", the key without blanks and quotes about it.
            $entries = @($body.Split("`n") -match '=') -replace '^[ \t]*"?([^=]*[^="\s])?"?[ \t]*=', '$1='
            if ($section -eq 'version') { $entries; continue }
            if (-not $strings.Contains($section)) { $strings[$section] = @{} }
            foreach ($entry in $entries) {
                $name, $value = $entry.Split('=', 2)
                $value = $value.Trim() -replace '^"(.*)"$', '$1'
                if ($name -and -not $strings[$section].ContainsKey(($name = $name.Replace('%%', '%')))) { $strings[$section][$name] = $value.Replace('""', '"') }
            }
        })

    $joins = 0
    foreach ($name in @(foreach ($table in $strings.Values) { $table.Keys }) -match '%') {
        if ($name.Split('%').Count - 1 -gt $joins) { $joins = $name.Split('%').Count - 1 }
    }
    $plain = $strings['strings']
    if ($null -eq $plain) { $plain = @{} }
    $lookups = @(foreach ($table in $strings.Values) { , @($table, $plain) })
    if (-not $lookups) { $lookups = @(, @($plain, $plain)) }
    $info = @{ Problem = $problem }
    foreach ($field in @('Class', 'ClassGuid', 'Provider', 'DriverVer')) {
        $raw = @($version -match "^$field=") -replace '^[^=]*=', ''
        $values = @($raw -notmatch '%') + @(foreach ($lookup in $lookups) { Resolve-InfToken @($raw -match '%') $lookup $joins })
        if (@($values -match "^.{$($InfFieldLimit + 1)}").Count) { $info.Problem = "a field longer than $InfFieldLimit characters" }
        if ($field -eq 'DriverVer') { $values = $values -replace $InfDriverVerPattern, '$1' }
        # Trimmed and without enclosing quotes; "" is one quote.
        $info[$field] = @(@($values -replace '^(?>\s*)(?:"(.*)"|(.*\S))?\s*$', '$1$2' -replace '""', '"') -ne '')
    }
    $info
}

<#
.SYNOPSIS
Whether an INF's [Version] is the product's: printer class (by ClassGuid,
else by Class), a provider that contains "Kestrovan" in that letter case,
and a version whose first two fields are 286 and 123 as numbers; any value
of a field counts. Throws for a printer package of that provider none of
whose versions is the product's when one of them cannot be read.
#>
function Test-ProductPackage([hashtable] $Info) {
    # -contains compares without regard to case, as Windows compares classes.
    $printer = if ($Info.ClassGuid.Count -gt 0) { $Info.ClassGuid -contains $PrinterClassGuid } else { $Info.Class -contains $PrinterClassName }
    if (-not ($printer -and @($Info.Provider -clike "*$ProviderMarker*").Count)) { return $false }
    $field = $InfVersionField
    if (@($Info.DriverVer -match "^\s*0*$($ProductVersion[0])\.0*$($ProductVersion[1])(\.$field){0,2}\s*$").Count) { return $true }
    $unreadable = @($Info.DriverVer -notmatch "^\s*$field(\.$field){0,3}\s*$")
    if ($unreadable) { throw "its DriverVer version '$($unreadable[0])' cannot be read as a version" }
    $false
}

# --- The check ---------------------------------------------------------------

# Whether a "Printer Driver" value names the driver as the program reads it:
# a string (REG_SZ or REG_EXPAND_SZ) up to its first NUL, equal ordinally.
function Test-DriverValue($Value) {
    if ($null -eq $Value -or $Value.Data -isnot [string]) { return $false }
    $name = @($Value.Data -split "`0", 2)[0]
    return [string]::Equals($name, $DriverName, [System.StringComparison]::Ordinal)
}

# One line for each printer queue whose driver is the product's.
function Find-Queue {
    foreach ($queueName in @(Get-MachineSubKeyName $PrintersKeyPath)) {
        if (Test-DriverValue (Get-MachineValue "$PrintersKeyPath\$queueName" 'Printer Driver')) {
            "queue '$queueName' uses the driver"
        }
    }
}

# One line for each version key of each print environment that holds the driver.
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

# One line for each driver store package of the product, by its published
# INF. A file that may be the product's (its text or its provider names the
# maker) and whose [Version] could not be read within Windows' limits fails
# the check unless it is found.
function Find-Package {
    foreach ($path in @(Get-PublishedInfPath)) {
        $text = Read-InfText $path
        if ($null -eq $text) { continue }
        $info = Get-InfVersionInfo $text
        $provider = $info.Provider -join ' / '
        try { $product = Test-ProductPackage $info }
        catch { throw "the INF file $path is a printer package of provider $provider, but $($_.Exception.Message)" }
        if ($product) { "package $($path -replace '^.*[\\/]', '') (provider $provider, version $($info.DriverVer -join ' / '))" }
        elseif ($info.Problem -and ($text.Contains($ProviderMarker) -or $provider.Contains($ProviderMarker))) {
            throw "the INF file $path has $($info.Problem), and it may be the product's"
        }
    }
}

# The check's outcome, without writing anything: @{ Verdict = 'Removed' },
# @{ Verdict = 'Left'; Left = <lines> } or @{ Verdict = 'Failed'; Reason }.
function Get-DetectionOutcome {
    # Nothing of the kind refused in Constrained Language Mode may run before this.
    if ((Get-LanguageMode) -ne 'FullLanguage') {
        return @{ Verdict = 'Failed'; Reason = ("it runs in $(Get-LanguageMode) mode, where a WDAC or AppLocker policy " +
            'does not trust it and the registry cannot be read; sign it with a certificate that the policy ' +
            'trusts, so that it runs in Full Language mode') }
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

# The one outcome among all that the check wrote to any stream. Verbose and
# debug records pass; anything else fails the check, as Windows PowerShell
# would put it on standard output.
function Select-DetectionOutcome([object[]] $Records) {
    $outcomes = @()
    foreach ($record in $Records) {
        # The outcome first: Constrained Language Mode names no other type.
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

# What the engines see of an outcome: @{ ExitCode; Output; Verbose; Error }.
function ConvertTo-DetectionResult([hashtable] $Outcome) {
    switch ($Outcome.Verdict) {
        'Removed' { return @{ ExitCode = 0; Output = "$DriverName removed"; Verbose = @(); Error = $null } }
        'Left' {
            return @{ ExitCode = 0; Output = $null; Verbose = @($Outcome.Left | ForEach-Object { "left: $_" }); Error = $null }
        }
        default { return @{ ExitCode = 1; Output = $null; Verbose = @(); Error = "$ReasonPrefix$($Outcome.Reason)" } }
    }
}

# A line on standard error; in Constrained Language Mode, which refuses
# [Console], as an error record. A language mode that cannot be read is
# taken for Full Language mode, so that the reason still goes out.
function Write-StandardError([string] $Line) {
    try { $mode = Get-LanguageMode } catch { $mode = 'FullLanguage' }
    if ($mode -eq 'FullLanguage') { [Console]::Error.WriteLine($Line) }
    else { Write-Error -Message $Line -ErrorAction Continue }
}

# The entry point, the only function that writes or exits. The "left" lines
# go out only when -Verbose is given to it, never by a preference inherited
# from a profile or an engine's session: they reach standard output.
function Invoke-Detection {
    [CmdletBinding()]
    param()
    # (A comparison, not a method call: this runs in Constrained Language Mode too.)
    $VerbosePreference = 'SilentlyContinue'
    if ($PSBoundParameters['Verbose'] -eq $true) { $VerbosePreference = 'Continue' }
    try { $outcome = Select-DetectionOutcome @(Get-DetectionOutcome *>&1) }
    catch { $outcome = @{ Verdict = 'Failed'; Reason = $_.Exception.Message } }
    $result = ConvertTo-DetectionResult $outcome
    foreach ($line in $result.Verbose) { Write-Verbose $line }
    if ($null -ne $result.Output) { [Console]::Out.WriteLine($result.Output) }
    if ($null -ne $result.Error) { Write-StandardError $result.Error }
    exit $result.ExitCode
}

# Dot-sourced, the file only defines the functions above.
if ($MyInvocation.InvocationName -ne '.') {
    if ($PSBoundParameters['Verbose'] -eq $true) { Invoke-Detection -Verbose } else { Invoke-Detection }
}
