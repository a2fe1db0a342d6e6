# A machine for the detection script's tests: registry keys and values, and
# the published INF files, kept in memory. The Read-* functions at the end
# answer as the script's read functions do by their contracts, from
# $script:FakeMachine; in a Pester test, Use-FakeMachine mocks the script's
# reads with them, and harness.ps1 replaces them outright. New-FakeRegistryKey
# stands in for .NET's RegistryKey instead, so that the script's own read
# functions run over the same machine.
#
# A Pester file dot-sources the detection script, then this file, in its
# BeforeAll; each test sets $script:FakeMachine = New-FakeMachine, adds what
# it needs (Add-FakeQueue, Add-FakeDriverKey, Add-FakeInf, ...) and calls
# Use-FakeMachine before it runs the check.

$ProductDriver = 'Kestrovan RX3617LQ PCL'
$PrintersPath = 'SOFTWARE\Microsoft\Windows NT\CurrentVersion\Print\Printers'
$EnvironmentsPath = 'SYSTEM\CurrentControlSet\Control\Print\Environments'
$FakeInfFolder = 'C:\Windows\INF'

# The INF files' texts ($ProductInf, $OtherMakerInf).
. (Join-Path $PSScriptRoot 'InfFixtures.ps1')

<#
.SYNOPSIS
An empty machine: the printers key, the environments key with x64 and x86
drivers keys holding another maker's driver, and an INF folder with another
maker's package. Registry['\'] is HKEY_LOCAL_MACHINE itself.
#>
function New-FakeMachine {
    $machine = @{ Registry = @{}; Infs = [ordered]@{} }
    $machine.Registry['\'] = New-FakeKeyEntry
    Add-FakeKey $machine $PrintersPath
    foreach ($environment in @('Windows x64', 'Windows NT x86')) {
        Add-FakeKey $machine "$EnvironmentsPath\$environment\Drivers\Version-3\Contoso Universal PCL6"
    }
    Add-FakeKey $machine "$EnvironmentsPath\Windows x64\Print Processors"
    $machine.Infs["$FakeInfFolder\oem1.inf"] = $OtherMakerInf
    return $machine
}

# A key: its subkeys' names in the order listed, its values, and a fault that
# the registry would show for it: 'Unopenable' (it is listed, but opening it
# gives nothing, as .NET's OpenSubKey gives $null for most failures),
# 'Denied' (opening it throws, as access denied does) or 'Unlistable' (it
# opens, but listing its subkeys or values throws).
function New-FakeKeyEntry {
    return @{ SubKeys = [System.Collections.Generic.List[string]]::new(); Values = @{}; Fault = $null }
}

# Adds HKLM\<Path> and every key above it that is missing, each listed in
# its parent in the order added. Registry paths are compared without regard
# to case, as hashtable keys are.
function Add-FakeKey([hashtable] $Machine, [string] $Path) {
    $parent = '\'
    $sofar = ''
    foreach ($name in $Path.Split('\')) {
        $sofar = if ($sofar) { "$sofar\$name" } else { $name }
        if (-not $Machine.Registry.ContainsKey($sofar)) {
            $Machine.Registry[$sofar] = New-FakeKeyEntry
            $Machine.Registry[$parent].SubKeys.Add($name)
        }
        $parent = $sofar
    }
}

# Removes HKLM\<Path> with everything below it.
function Remove-FakeKey([hashtable] $Machine, [string] $Path) {
    foreach ($key in @($Machine.Registry.Keys)) {
        if ($key -eq $Path -or $key.StartsWith("$Path\", [System.StringComparison]::OrdinalIgnoreCase)) { $Machine.Registry.Remove($key) }
    }
    $parent = '\'
    $leaf = $Path
    $cut = $Path.LastIndexOf('\')
    if ($cut -gt 0) { $parent = $Path.Substring(0, $cut); $leaf = $Path.Substring($cut + 1) }
    if ($Machine.Registry.ContainsKey($parent)) { [void] $Machine.Registry[$parent].SubKeys.Remove($leaf) }
}

# Gives HKLM\<Path> a fault (see New-FakeKeyEntry).
function Set-FakeKeyFault([hashtable] $Machine, [string] $Path, [string] $Fault) {
    $Machine.Registry[$Path].Fault = $Fault
}

# A printer queue with a "Printer Driver" value of the given kind; without
# -Kind the queue has no such value. -Unreadable: the value is listed but
# reading it gives nothing, as .NET's GetValue does on error.
function Add-FakeQueue([hashtable] $Machine, [string] $Name, [string] $Kind, $Data, [switch] $Unreadable) {
    Add-FakeKey $Machine "$PrintersPath\$Name"
    if ($Kind) {
        $Machine.Registry["$PrintersPath\$Name"].Values['Printer Driver'] = @{ Kind = $Kind; Data = $Data; Unreadable = [bool] $Unreadable }
    }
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
# Each as the script's read function of that name promises: absence only
# from a listing that succeeded, a failure for anything listed that cannot
# be read, and the same messages.

# The key, opened as the script opens a key that a listing has shown.
function Get-FakeOpenedKey([string] $Path) {
    $key = $null
    if ($script:FakeMachine.Registry.ContainsKey($Path)) { $key = $script:FakeMachine.Registry[$Path] }
    if ($null -ne $key -and $key.Fault -eq 'Denied') { throw [System.Security.SecurityException]::new('Requested registry access is not allowed.') }
    if ($null -eq $key -or $key.Fault -eq 'Unopenable') { throw "the registry key HKLM\$Path could not be opened" }
    return $key
}

# A key's subkeys or values, listed.
function Get-FakeListing([string] $Path, [string] $What) {
    $key = Get-FakeOpenedKey $Path
    if ($key.Fault -eq 'Unlistable') { throw [System.IO.IOException]::new("the $What of HKLM\$Path cannot be listed") }
    if ($What -eq 'subkeys') { $key.SubKeys }
    else { $key.Values.Keys }
}

function Read-FakeMachineKey([string] $Path) {
    if ($Path -notmatch '^(.+)\\([^\\]+)$') { throw "the registry path HKLM\$Path has no parent key to list" }
    $leaf = $Matches[2]
    foreach ($name in (Get-FakeListing $Matches[1] 'subkeys')) {
        if ([string]::Equals($name, $leaf, [System.StringComparison]::OrdinalIgnoreCase)) { return $true }
    }
    return $false
}

function Read-FakeSubKeyName([string] $Path) {
    if (-not (Read-FakeMachineKey $Path)) { throw "the registry key HKLM\$Path does not exist" }
    Get-FakeListing $Path 'subkeys'
}

function Read-FakeValue([string] $Path, [string] $Name) {
    $listed = Get-FakeListing $Path 'values'
    if (-not ($listed | Where-Object { [string]::Equals($_, $Name, [System.StringComparison]::OrdinalIgnoreCase) })) { return $null }
    $value = $script:FakeMachine.Registry[$Path].Values[$Name]
    if ($value.Unreadable -or $null -eq $value.Data) { throw "the registry value '$Name' of HKLM\$Path is listed but could not be read" }
    return @{ Kind = $value.Kind; Data = $value.Data }
}

function Read-FakeInfPath { $script:FakeMachine.Infs.Keys }

function Read-FakeInfText([string] $Path) {
    $text = $script:FakeMachine.Infs[$Path]
    if ($text -is [scriptblock]) { return & $text }
    return $text
}

# In a Pester block: every read of the script answered from
# $script:FakeMachine (Pester's Mock; the mocks last for the calling block).
function Use-FakeMachine {
    Mock Test-MachineKey { Read-FakeMachineKey $Path }
    Mock Get-MachineSubKeyName { Read-FakeSubKeyName $Path }
    Mock Get-MachineValue { Read-FakeValue $Path $Name }
    Mock Get-PublishedInfPath { Read-FakeInfPath }
    Mock Read-InfText { Read-FakeInfText $Path }
}

# --- The registry as .NET gives it, over a machine -----------------------------

# The machine's entry for a key that New-FakeRegistryKey opened, as far as it
# can still be listed.
function Get-FakeRegistryEntry($Key) {
    $id = if ($Key.Path) { $Key.Path } else { '\' }
    if (-not $Key.Machine.Registry.ContainsKey($id)) {
        throw [System.IO.IOException]::new('Illegal operation attempted on a registry key that has been marked for deletion.')
    }
    $entry = $Key.Machine.Registry[$id]
    if ($entry.Fault -eq 'Unlistable') { throw [System.IO.IOException]::new("the subkeys and values of HKLM\$($Key.Path) cannot be listed") }
    return $entry
}

<#
.SYNOPSIS
An object that answers as .NET's RegistryKey does for HKLM\<Path> of the
machine (the empty path: HKEY_LOCAL_MACHINE itself), for the script's own
read functions: OpenSubKey gives $null for a key that is missing and for an
'Unopenable' one alike and throws for a 'Denied' one; GetSubKeyNames and
GetValueNames throw for an 'Unlistable' key and for a key deleted since it
was opened; GetValue gives $null for a value that is missing or unreadable.
#>
function New-FakeRegistryKey([hashtable] $Machine, [string] $Path) {
    $key = [pscustomobject]@{ Machine = $Machine; Path = $Path }
    $key | Add-Member -MemberType ScriptMethod -Name OpenSubKey -Value {
        param([string] $Name, [bool] $Writable)
        $sub = if ($this.Path) { "$($this.Path)\$Name" } else { $Name }
        if (-not $this.Machine.Registry.ContainsKey($sub)) { return $null }
        $fault = $this.Machine.Registry[$sub].Fault
        if ($fault -eq 'Denied') { throw [System.Security.SecurityException]::new('Requested registry access is not allowed.') }
        if ($fault -eq 'Unopenable') { return $null }
        return New-FakeRegistryKey $this.Machine $sub
    }
    $key | Add-Member -MemberType ScriptMethod -Name GetSubKeyNames -Value { return , [string[]] @((Get-FakeRegistryEntry $this).SubKeys) }
    $key | Add-Member -MemberType ScriptMethod -Name GetValueNames -Value { return , [string[]] @((Get-FakeRegistryEntry $this).Values.Keys) }
    $key | Add-Member -MemberType ScriptMethod -Name GetValue -Value {
        param([string] $Name)
        $values = (Get-FakeRegistryEntry $this).Values
        if (-not $values.ContainsKey($Name) -or $values[$Name].Unreadable) { return $null }
        return , $values[$Name].Data
    }
    $key | Add-Member -MemberType ScriptMethod -Name GetValueKind -Value {
        param([string] $Name)
        $values = (Get-FakeRegistryEntry $this).Values
        if (-not $values.ContainsKey($Name)) { throw [System.IO.IOException]::new('The specified registry key does not exist.') }
        return $values[$Name].Kind
    }
    $key | Add-Member -MemberType ScriptMethod -Name Close -Value { }
    return $key
}
