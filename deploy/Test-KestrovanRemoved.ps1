<#
.SYNOPSIS
Tells whether the Kestrovan RX3617LQ PCL printer driver is gone from this
machine, in the form that deployment engines read from a detection script.

.DESCRIPTION
The product is gone when all three hold:
  1. no printer queue's "Printer Driver" value is exactly
     "Kestrovan RX3617LQ PCL" (compared as kestrovan-uninstall.exe compares
     it: case-sensitive, every character counts);
  2. no print environment holds the driver under any of its version keys
     (HKLM\SYSTEM\CurrentControlSet\Control\Print\Environments\<environment>\
     Drivers\<version>\Kestrovan RX3617LQ PCL);
  3. the driver store holds no printer-class package whose provider name
     contains "Kestrovan" and whose version is 286.123 or 286.123.*.

Outcome, as Intune's custom detection scripts and Configuration Manager's
script detection methods read it:
  exit 0, one line on standard output   the product is gone ("detected");
  exit 0, nothing on standard output    something is left ("not detected");
                                        run with -Verbose to see what;
  exit 1, the reason on standard error  the check itself failed: no verdict,
                                        and never the line of "detected".

Run it as SYSTEM or elevated, in 64-bit Windows PowerShell 5.1. Every read
that the verdict depends on stops the script on error, so that a failed read
is never taken for "nothing there".

.EXAMPLE
powershell.exe -NoProfile -ExecutionPolicy Bypass -File .\Test-KestrovanRemoved.ps1 -Verbose
#>
[CmdletBinding()]
param()

Set-StrictMode -Version 2.0
$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'

$DriverName = 'Kestrovan RX3617LQ PCL'
$PrintersKeyPath = 'SOFTWARE\Microsoft\Windows NT\CurrentVersion\Print\Printers'
$EnvironmentsKeyPath = 'SYSTEM\CurrentControlSet\Control\Print\Environments'

# The check failed: the reason goes to standard error, nothing to standard
# output, and the exit status is 1, which both engines take for a failed
# check rather than for either answer.
function Stop-Check([string] $Reason) {
    [Console]::Error.WriteLine("Test-KestrovanRemoved: the check failed: $Reason")
    exit 1
}

# Opens a key under HKEY_LOCAL_MACHINE read-only, in the 64-bit view. A key
# that is missing is an error here: both keys exist wherever the print
# spooler is installed.
function Open-MachineKey([Microsoft.Win32.RegistryKey] $Machine, [string] $Path) {
    $key = $Machine.OpenSubKey($Path, $false)
    if ($null -eq $key) { throw "the registry key HKLM\$Path does not exist" }
    return $key
}

# Queue names are registry key names, read through the .NET registry API so
# that no character of a name ("[", "]", "*", "?") is taken as a wildcard.
function Find-Queues([Microsoft.Win32.RegistryKey] $Machine) {
    $printers = Open-MachineKey $Machine $PrintersKeyPath
    try {
        foreach ($queueName in $printers.GetSubKeyNames()) {
            $queue = $printers.OpenSubKey($queueName, $false)
            if ($null -eq $queue) { continue }  # deleted since the enumeration
            try {
                $value = $queue.GetValue('Printer Driver')
                if ($value -is [string] -and $value -ceq $DriverName) {
                    "queue '$queueName' uses the driver"
                }
            }
            finally { $queue.Close() }
        }
    }
    finally { $printers.Close() }
}

# Every environment (Windows x64, Windows NT x86, Windows ARM64, ...) and
# every version key under it (Version-3 for v3 drivers, Version-4 for v4).
function Find-DriverKeys([Microsoft.Win32.RegistryKey] $Machine) {
    $environments = Open-MachineKey $Machine $EnvironmentsKeyPath
    try {
        foreach ($environment in $environments.GetSubKeyNames()) {
            $drivers = $environments.OpenSubKey("$environment\Drivers", $false)
            if ($null -eq $drivers) { continue }  # an environment without drivers
            try {
                foreach ($version in $drivers.GetSubKeyNames()) {
                    $driver = $drivers.OpenSubKey("$version\$DriverName", $false)
                    if ($null -ne $driver) {
                        $driver.Close()
                        "driver key HKLM\$EnvironmentsKeyPath\$environment\Drivers\$version\$DriverName"
                    }
                }
            }
            finally { $drivers.Close() }
        }
    }
    finally { $environments.Close() }
}

# Get-WindowsDriver reads the driver store in any display language, unlike
# the Chinese-layout pnputil listing that the program itself relies on.
function Find-Packages {
    foreach ($package in @(Get-WindowsDriver -Online -ErrorAction Stop)) {
        $version = "$($package.Version)"
        if ($package.ClassName -eq 'Printer' -and "$($package.ProviderName)" -clike '*Kestrovan*' -and
            ($version -eq '286.123' -or $version -like '286.123.*')) {
            "package $($package.Driver) ($($package.OriginalFileName), version $version)"
        }
    }
}

try {
    if ([Environment]::Is64BitOperatingSystem -and -not [Environment]::Is64BitProcess) {
        Stop-Check ('it runs in 32-bit PowerShell on 64-bit Windows, which cannot read the driver store; ' +
            'run it as a 64-bit process (Intune: "Run script as 32-bit process on 64-bit clients" set to No)')
    }
    $principal = New-Object Security.Principal.WindowsPrincipal ([Security.Principal.WindowsIdentity]::GetCurrent())
    if (-not $principal.IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)) {
        Stop-Check 'it runs without administrator rights; run it as SYSTEM or elevated'
    }

    $machine = [Microsoft.Win32.RegistryKey]::OpenBaseKey([Microsoft.Win32.RegistryHive]::LocalMachine,
        [Microsoft.Win32.RegistryView]::Registry64)
    try {
        $left = @(Find-Queues $machine) + @(Find-DriverKeys $machine) + @(Find-Packages)
    }
    finally { $machine.Close() }
}
catch {
    Stop-Check $_.Exception.Message
}

if ($left.Count -eq 0) {
    Write-Output "$DriverName removed"
}
else {
    foreach ($item in $left) { Write-Verbose "left: $item" }
}
exit 0
