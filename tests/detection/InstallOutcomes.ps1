# The check's outcomes as the install script's Linux tests give them to it
# (Uninstall-KestrovanDriver.Tests.ps1 dot-sources this file for its
# tables and its tests): the fields that the detection script's
# Get-DetectionOutcome returns, and its display lines.

$Product = 'Kestrovan RX3617LQ PCL'
$KeyX64 = "SYSTEM\CurrentControlSet\Control\Print\Environments\Windows x64\Drivers\Version-3\$Product"
$KeyX86 = "SYSTEM\CurrentControlSet\Control\Print\Environments\Windows NT x86\Drivers\Version-2\$Product"
$KeyArm = "SYSTEM\CurrentControlSet\Control\Print\Environments\Windows ARM64\Drivers\Version-4\$Product"

function New-Package([string] $Name, [bool] $Documented = $true) { @{ Name = $Name; Documented = $Documented } }

# A 'Left' outcome as the check gives it: its display lines (Left) from
# the fields, unless given.
function New-Left([string[]] $Queues = @(), [string[]] $DriverKeys = @(), [object[]] $Packages = @(), [string[]] $Lines) {
    if (-not $PSBoundParameters.ContainsKey('Lines')) {
        $Lines = @($Queues | ForEach-Object { "queue '$_' uses the driver" }) + @($DriverKeys | ForEach-Object { "driver key HKLM\$_" }) +
            @($Packages | ForEach-Object { "package $($_.Name) (provider Kestrovan, version 286.123.0.0)" })
    }
    @{ Verdict = 'Left'; Left = $Lines; Queues = $Queues; DriverKeys = $DriverKeys; Packages = $Packages }
}
$Removed = @{ Verdict = 'Removed' }
