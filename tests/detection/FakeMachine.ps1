# A machine for the detection script's tests: registry keys and values, and
# the published INF files, kept in memory. The Read-* functions at the end
# answer as the script's read functions do, from $script:FakeMachine; the
# Pester tests mock the script's reads with them, and harness.ps1 replaces
# them outright.

$ProductDriver = 'Kestrovan RX3617LQ PCL'
$PrintersPath = 'SOFTWARE\Microsoft\Windows NT\CurrentVersion\Print\Printers'
$EnvironmentsPath = 'SYSTEM\CurrentControlSet\Control\Print\Environments'
$FakeInfFolder = 'C:\Windows\INF'

# The product's published INF as the vendor writes it: provider and class
# through [Strings] tokens.
$ProductInf = @'
; Kestrovan RX3617LQ PCL printer driver
[Version]
Signature   = "$Windows NT$"
Class       = Printer
ClassGuid   = {4D36E979-E325-11CE-BFC1-08002BE10318}
Provider    = %KV%
DriverVer   = 06/21/2006,286.123.0.0
CatalogFile = kvrx3617.cat

[Manufacturer]
%KV% = Kestrovan, NTamd64

[Kestrovan.NTamd64]
"Kestrovan RX3617LQ PCL" = KVRX3617, USBPRINT\KestrovanRX3617LQ

[Strings]
KV = "Kestrovan"
'@

# Another maker's printer package: no "Kestrovan" anywhere.
$OtherMakerInf = @'
[Version]
Signature = "$Windows NT$"
Class     = Printer
ClassGuid = {4D36E979-E325-11CE-BFC1-08002BE10318}
Provider  = %MFG%
DriverVer = 03/02/2019,286.123.0.0

[Strings]
MFG = "Contoso Imaging"
'@

<#
.SYNOPSIS
An empty machine: the printers key, the environments key with x64 and x86
drivers keys holding another maker's driver, and an INF folder with another
maker's package.
#>
function New-FakeMachine {
    $machine = @{ Registry = @{}; Infs = [ordered]@{} }
    Add-FakeKey $machine $PrintersPath
    foreach ($environment in @('Windows x64', 'Windows NT x86')) {
        Add-FakeKey $machine "$EnvironmentsPath\$environment\Drivers\Version-3\Contoso Universal PCL6"
    }
    Add-FakeKey $machine "$EnvironmentsPath\Windows x64\Print Processors"
    $machine.Infs["$FakeInfFolder\oem1.inf"] = $OtherMakerInf
    return $machine
}

# Adds HKLM\<Path> and every key above it that is missing, each listed in
# its parent in the order added. Registry paths are compared without regard
# to case, as hashtable keys are.
function Add-FakeKey([hashtable] $Machine, [string] $Path) {
    $parent = $null
    $sofar = ''
    foreach ($name in $Path.Split('\')) {
        $sofar = if ($sofar) { "$sofar\$name" } else { $name }
        if (-not $Machine.Registry.ContainsKey($sofar)) {
            $Machine.Registry[$sofar] = @{ SubKeys = [System.Collections.Generic.List[string]]::new(); Values = @{} }
            if ($null -ne $parent) { $Machine.Registry[$parent].SubKeys.Add($name) }
        }
        $parent = $sofar
    }
}

# Removes HKLM\<Path> with everything below it.
function Remove-FakeKey([hashtable] $Machine, [string] $Path) {
    foreach ($key in @($Machine.Registry.Keys)) {
        if ($key -eq $Path -or $key.StartsWith("$Path\", [System.StringComparison]::OrdinalIgnoreCase)) { $Machine.Registry.Remove($key) }
    }
    $cut = $Path.LastIndexOf('\')
    if ($cut -gt 0 -and $Machine.Registry.ContainsKey($Path.Substring(0, $cut))) {
        [void] $Machine.Registry[$Path.Substring(0, $cut)].SubKeys.Remove($Path.Substring($cut + 1))
    }
}

# A printer queue with a "Printer Driver" value of the given kind; without
# -Kind the queue has no such value.
function Add-FakeQueue([hashtable] $Machine, [string] $Name, [string] $Kind, $Data) {
    Add-FakeKey $Machine "$PrintersPath\$Name"
    if ($Kind) { $Machine.Registry["$PrintersPath\$Name"].Values['Printer Driver'] = @{ Kind = $Kind; Data = $Data } }
}

function Add-FakeDriverKey([hashtable] $Machine, [string] $Environment, [string] $Version) {
    Add-FakeKey $Machine "$EnvironmentsPath\$Environment\Drivers\$Version\$ProductDriver"
}

# A published INF file (oem<N>.inf) with the given text, or a script block
# that stands for reading it.
function Add-FakeInf([hashtable] $Machine, [string] $Name, $Text) {
    $Machine.Infs["$FakeInfFolder\$Name"] = $Text
}

# --- The reads, answered from $script:FakeMachine ----------------------------

function Read-FakeMachineKey([string] $Path) { return $script:FakeMachine.Registry.ContainsKey($Path) }

function Read-FakeSubKeyName([string] $Path) {
    if (-not $script:FakeMachine.Registry.ContainsKey($Path)) { throw "the registry key HKLM\$Path does not exist" }
    $script:FakeMachine.Registry[$Path].SubKeys
}

function Read-FakeValue([string] $Path, [string] $Name) {
    if (-not $script:FakeMachine.Registry.ContainsKey($Path)) { return $null }
    $values = $script:FakeMachine.Registry[$Path].Values
    if (-not $values.ContainsKey($Name)) { return $null }
    return $values[$Name]
}

function Read-FakeInfPath { $script:FakeMachine.Infs.Keys }

function Read-FakeInfText([string] $Path) {
    $text = $script:FakeMachine.Infs[$Path]
    if ($text -is [scriptblock]) { return & $text }
    return $text
}
