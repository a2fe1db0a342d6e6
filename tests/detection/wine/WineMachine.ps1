# The machine that the Wine suites build on: the prefix's own registry and
# C:\windows\inf, as the program and the scripts read them. Dot-sourced in a
# BeforeAll by Machine.Tests.ps1 and Install.Tests.ps1; the suite closes
# $Hklm in its AfterAll.
#
# $Program is kestrovan-uninstall.exe (KESTROVAN_PROGRAM, a Unix path, is
# reached through KESTROVAN_UNIX_ROOT as pwsh-win.sh maps it), $Pwsh this
# PowerShell for Windows, for starting a script as an engine does.

if (-not $env:KESTROVAN_PROGRAM) { throw 'KESTROVAN_PROGRAM must name kestrovan-uninstall.exe' }
$Program = $env:KESTROVAN_PROGRAM
if ($env:KESTROVAN_UNIX_ROOT -and $Program.StartsWith('/')) { $Program = $env:KESTROVAN_UNIX_ROOT + $Program.Replace('/', '\') }
if (-not (Test-Path -LiteralPath $Program)) { throw "no program at $Program" }
$Pwsh = [Environment]::ProcessPath

[System.Text.Encoding]::RegisterProvider([System.Text.CodePagesEncodingProvider]::Instance)
$Hklm = [Microsoft.Win32.RegistryKey]::OpenBaseKey([Microsoft.Win32.RegistryHive]::LocalMachine,
    [Microsoft.Win32.RegistryView]::Registry64)
$Driver = 'Kestrovan RX3617LQ PCL'
$Printers = 'SOFTWARE\Microsoft\Windows NT\CurrentVersion\Print\Printers'
$Environments = 'SYSTEM\CurrentControlSet\Control\Print\Environments'
$InfFolder = Join-Path $env:windir 'INF'

function Add-Queue([string] $Name, [string] $DriverName) {
    $key = $Hklm.CreateSubKey("$Printers\$Name")
    try { $key.SetValue('Printer Driver', $DriverName, 'String') }
    finally { $key.Close() }
}

function Add-DriverKey([string] $Environment, [string] $DriverName) {
    $Hklm.CreateSubKey("$Environments\$Environment\Drivers\Version-3\$DriverName").Close()
}

function Test-Key([string] $Path) {
    $key = $Hklm.OpenSubKey($Path)
    if ($null -eq $key) { return $false }
    $key.Close()
    return $true
}

# No queue, no driver in either environment, no published INF file.
function Clear-Machine {
    $Hklm.DeleteSubKeyTree($Printers, $false)
    foreach ($environment in @('Windows x64', 'Windows NT x86')) {
        $Hklm.DeleteSubKeyTree("$Environments\$environment\Drivers", $false)
    }
    Get-ChildItem -LiteralPath $InfFolder -Filter 'oem*' -File | Remove-Item -Force
}
