# The detection script's driver store read (Find-Package: the listing of
# %windir%\INF\oem*.inf, each file read and, where the provider marker occurs,
# its [Version] section parsed) over a folder of generated INF files.
#
#   pwsh -NoProfile -File tests/bench/inf_read_bench.ps1 [-Count 300] [-Rounds 5] [-Script PATH]
#       -Script times another copy of the detection script (an earlier one,
#       to compare)
#   pwsh -NoProfile -File tests/bench/inf_read_bench.ps1 -Count 300 -WriteTo FOLDER
#       only writes the "others" folder's files into FOLDER (scripts/bench.sh
#       detection-wine puts them into a Wine prefix's C:\windows\inf)
#
# Two folders of Count files each, sized and encoded as a fleet machine's
# third-party packages might be (most a few kilobytes, some tens, a few
# hundreds; half UTF-16LE, half ANSI):
#   others   no file names the product's maker: every file is read and
#            searched, none parsed (a machine without the product);
#   marked   every file names the maker in a comment, so every file is read
#            and parsed as well; one is the product's (the worst case).
# and, one folder each, the costliest INF files that the tests build
# (New-LargeInf in tests/detection/InfFixtures.ps1: a provider of 600 tokens
# over eight strings sections, a DriverVer line of 180 KB, 40,000 DriverVer
# lines), each the product's, and those of New-BoundInf below: four [Version]
# fields of 1,365 tokens each over 101 and over 301 strings sections (the
# product's), and another maker's 4.5 MB INF of 3,000 models in 26 strings
# sections, none of whose model strings a [Version] field names; a provider
# key defined 2,000 times in [Strings] (21 KB, the product's last), 20,000
# [Version] entries that use tokens (636 KB, the product's), and beside them
# an ordinary printer INF of 20 KB (the product's).
# Each folder is timed in a fresh pwsh (the first round, cold, is what an
# engine's single run costs) and then warm, best of Rounds. A benchmark, not a
# test: nothing here passes or fails on a time.
param(
    [int] $Count = 300,
    [int] $Rounds = 5,
    [string] $WriteTo,
    [string] $Script
)
$ErrorActionPreference = 'Stop'

$repo = Join-Path $PSScriptRoot '../..'
$script = if ($Script) { $Script } else { Join-Path $repo 'deploy/Test-KestrovanRemoved.ps1' }

if ($env:KESTROVAN_BENCH_FOLDER) {
    # The child: time Find-Package over the folder given.
    . $script
    # The single-byte files are written in Latin-1, which Western European
    # Windows reads as its ANSI code page 1252; Linux has none of its own.
    function Get-AnsiCodePage { 1252 }
    $env:windir = $env:KESTROVAN_BENCH_FOLDER
    $times = foreach ($round in 1..$Rounds) {
        $found = $null
        $elapsed = Measure-Command { $found = @(Find-Package) }
        [pscustomobject]@{ Round = $round; Seconds = $elapsed.TotalSeconds; Found = $found.Count }
    }
    $times | ConvertTo-Json -Compress
    return
}

# A [Strings] section padded to about the size wanted, as the large printer
# INFs are (their bulk is model lists and localised strings).
function New-InfText([int] $Index, [int] $Size, [bool] $Marked, [bool] $Product) {
    $provider = if ($Product) { 'Kestrovan' } else { "Maker $Index" }
    $version = if ($Product) { '286.123.0.0' } else { "$($Index % 40).$Index.0.0" }
    $header = @(
        $(if ($Marked) { '; Replaces the Kestrovan drivers of 2004' } else { '; Printer driver setup' })
        '[Version]'
        'Signature = "$Windows NT$"'
        'Class = Printer'
        'ClassGuid = {4D36E979-E325-11CE-BFC1-08002BE10318}'
        'Provider = %MFG%'
        "DriverVer = 01/01/2020,$version"
        ''
        '[Manufacturer]'
        '%MFG% = Models, NTamd64'
        ''
        '[Models.NTamd64]'
    )
    $builder = [System.Text.StringBuilder]::new(($header -join "`r`n") + "`r`n")
    $model = 0
    while ($builder.Length -lt $Size) {
        [void] $builder.Append("`"Model $model Series PCL 6`" = Install$model, USBPRINT\Maker$Index$model`r`n")
        $model++
    }
    [void] $builder.Append("`r`n[Strings]`r`nMFG = `"$provider`"`r`n")
    return $builder.ToString()
}

$ansi = [System.Text.Encoding]::Latin1

# An INF whose reading must grow with its size: 'tokens<N>' has four
# [Version] fields of 1,365 tokens (4,095 characters, the limit), all but the
# first the same token, which each of N strings sections defines anew, so
# that every section gives every field a reading of its own; 'models' is
# another maker's printer INF of about 4.5 MB: 3,000 models, their names in
# [Strings] and 25 localised strings sections.
function New-BoundInf([string] $Shape) {
    $lines = [System.Collections.Generic.List[string]]::new()
    if ($Shape -like 'tokens*') {
        $lines.Add('[Version]')
        foreach ($field in @('Class = %p%', 'ClassGuid = %g%', 'Provider = %k%', 'DriverVer = %d%')) { $lines.Add($field + ('%e%' * 1364)) }
        $lines.AddRange([string[]] @('[Strings]', 'p = Printer', 'g = {4D36E979-E325-11CE-BFC1-08002BE10318}', 'k = Kestrovan', 'd = "06/21/2006,286.123.0.0"', 'e = ""'))
        foreach ($n in 1..([int] $Shape.Substring(6) - 1)) { $lines.Add("[Strings.$n]"); $lines.Add("e = $n") }
    }
    elseif ($Shape -eq 'redefined') {
        $lines.AddRange([string[]] @('[Version]', 'Class = Printer', 'ClassGuid = {4D36E979-E325-11CE-BFC1-08002BE10318}', 'Provider = %KV%',
                'DriverVer = 06/21/2006,286.123.0.0', '[Strings]'))
        foreach ($n in 1..1999) { $lines.Add("KV = M$n") }
        $lines.Add('KV = "Kestrovan"')
    }
    elseif ($Shape -eq 'fieldtokens') {
        $lines.AddRange([string[]] @('[Version]', 'Class = Printer', 'ClassGuid = {4D36E979-E325-11CE-BFC1-08002BE10318}', 'Provider = %KV%',
                'DriverVer = 06/21/2006,286.123.0.0'))
        foreach ($n in 1..20000) { $lines.Add("E$n = %T$n%") }
        $lines.AddRange([string[]] @('[Strings]', 'KV = "Kestrovan"'))
        foreach ($n in 1..20000) { $lines.Add("T$n = `"Value $n`"") }
    }
    else {
        $lines.AddRange([string[]] @('[Version]', 'Signature = "$Windows NT$"', 'Class = Printer', 'ClassGuid = {4D36E979-E325-11CE-BFC1-08002BE10318}',
                'Provider = %MFG%', 'DriverVer = 03/02/2019,61.240.1.0', '[Manufacturer]', '%MFG% = Models, NTamd64', '[Models.NTamd64]'))
        foreach ($m in 1..3000) { $lines.Add("%Model$m% = Install$m, USBPRINT\Contoso_Model_$m") }
        foreach ($language in @('') + @(foreach ($n in 1..25) { '.{0:X4}' -f (0x400 + $n) })) {
            $lines.Add("[Strings$language]")
            $lines.Add("MFG = `"Contoso Imaging$language`"")
            foreach ($m in 1..3000) { $lines.Add("Model$m = `"Contoso Imaging Model $m Series PCL$language`"") }
        }
    }
    return ($lines -join "`r`n") + "`r`n"
}

# Count files as a fleet machine's third-party packages might be: 70 % about
# 4 KB, 25 % about 40 KB, 5 % about 400 KB; half UTF-16LE, half ANSI. The
# total size in bytes.
function Write-InfFolder([string] $Folder, [bool] $Marked) {
    New-Item -ItemType Directory -Path $Folder -Force | Out-Null
    $bytes = 0
    foreach ($i in 1..$Count) {
        $size = switch ($i % 20) { 0 { 400KB } { $_ -in 1..5 } { 40KB } default { 4KB } }
        $text = New-InfText $i $size $Marked ($Marked -and $i -eq $Count)
        $data = if ($i % 2) { [byte[]] (0xFF, 0xFE) + [System.Text.Encoding]::Unicode.GetBytes($text) } else { $ansi.GetBytes($text) }
        [System.IO.File]::WriteAllBytes((Join-Path $Folder "oem$i.inf"), [byte[]] $data)
        $bytes += $data.Length
    }
    return $bytes
}

if ($WriteTo) {
    $bytes = Write-InfFolder $WriteTo $false
    '{0} published INF files, {1:N1} MB, none of them the product''s maker''s' -f $Count, ($bytes / 1MB)
    return
}

$root = Join-Path ([System.IO.Path]::GetTempPath()) "inf-read-bench-$PID"
try {
    $totals = @{}
    foreach ($kind in @('others', 'marked')) {
        $bytes = Write-InfFolder (Join-Path $root "$kind/INF") ($kind -eq 'marked')
        $totals[$kind] = $bytes
    }
    . (Join-Path $repo 'tests/detection/InfFixtures.ps1')
    $shapes = @('tokens', 'driverver', 'repeated', 'tokens101', 'tokens301', 'models', 'redefined', 'fieldtokens', 'printer20k')
    foreach ($shape in $shapes) {
        New-Item -ItemType Directory -Path (Join-Path $root "$shape/INF") -Force | Out-Null
        $data = $ansi.GetBytes($(if ($shape -in 'tokens', 'driverver', 'repeated') { New-LargeInf $shape }
                elseif ($shape -eq 'printer20k') { New-InfText 1 20KB $true $true } else { New-BoundInf $shape }))
        [System.IO.File]::WriteAllBytes((Join-Path $root "$shape/INF/oem1.inf"), $data)
        $totals[$shape] = $data.Length
    }

    $pwsh = (Get-Process -Id $PID).Path
    $local = Join-Path $repo '.tools/pwsh/pwsh'
    if (Test-Path -LiteralPath $local) { $pwsh = $local }
    "INF read (Find-Package of $script), $Count published INFs per folder, pwsh $($PSVersionTable.PSVersion), $Rounds rounds in one process each"
    foreach ($kind in @('others', 'marked') + $shapes) {
        if ($kind -eq $shapes[0]) { "single INF files: the costliest that the tests build, then reads that grow with the size (models: another maker's)" }
        $env:KESTROVAN_BENCH_FOLDER = Join-Path $root $kind
        $json = & $pwsh -NoProfile -NonInteractive -File $PSCommandPath -Rounds $Rounds -Script $script
        if ($LASTEXITCODE -ne 0) { throw "the timing run for $kind failed" }
        $times = @($json | ConvertFrom-Json)
        $cold = $times[0].Seconds
        $warm = ($times | Select-Object -Skip 1 | Measure-Object -Property Seconds -Minimum).Minimum
        '{0,-11} {1,6:N1} MB  cold {2,6:N3} s  warm best {3,6:N3} s  rounds {4}  found {5}' -f $kind,
            ($totals[$kind] / 1MB), $cold, $warm, (($times | ForEach-Object { '{0:N3}' -f $_.Seconds }) -join ' '), $times[0].Found
    }
}
finally {
    Remove-Item Env:\KESTROVAN_BENCH_FOLDER -ErrorAction SilentlyContinue
    Remove-Item -LiteralPath $root -Recurse -Force -ErrorAction SilentlyContinue
}
