# The detection script's INF reading in PowerShell 7 for Windows under Wine,
# in the locales that change how letters and bytes read, each a ctest entry
# of its own (cmake/wine-pwsh-tests.cmake) that starts Wine in it; the file
# takes the rows of the culture the process started in:
#   tr-TR (LC_ALL=tr_TR.UTF-8, ANSI code page 1254): a capital I does not
#         match i case-insensitively in this culture, so the product's file
#         in capitals, published as OEM7.INF, must be found all the same;
#   ja-JP (LC_ALL=ja_JP.UTF-8, ANSI code page 932): 能 is the bytes 94 5C,
#         the second a backslash byte by byte, which must continue nothing.

BeforeDiscovery {
    if (-not $IsWindows) { throw 'these tests run in PowerShell for Windows (tests/detection/wine/pwsh-win.sh)' }
    $Culture = [cultureinfo]::CurrentCulture.Name
    if ($Culture -notin 'tr-TR', 'ja-JP') { throw "no rows for the culture '$Culture': start Wine with LC_ALL=tr_TR.UTF-8 or ja_JP.UTF-8" }
}

BeforeAll {
    # The culture before anything of the script has run.
    $StartCulture = [cultureinfo]::CurrentCulture.Name
    . (Join-Path $PSScriptRoot '../../../deploy/Test-KestrovanRemoved.ps1')
    . (Join-Path $PSScriptRoot '../InfFixtures.ps1')
    [System.Text.Encoding]::RegisterProvider([System.Text.CodePagesEncodingProvider]::Instance)
    $Ansi = [System.Text.Encoding]::GetEncoding((Get-AnsiCodePage))

    # Find-Package over a Windows folder of the test's own that holds one
    # INF file: each package line and whether the documented reading found it.
    function Find-InfPackage([string] $Name, [string] $Text) {
        $savedWindir = $env:windir
        $env:windir = Join-Path $TestDrive ([guid]::NewGuid().ToString('N'))
        try {
            New-Item -ItemType Directory -Path "$env:windir\INF" | Out-Null
            [System.IO.File]::WriteAllBytes("$env:windir\INF\$Name", $Ansi.GetBytes($Text.Replace("`n", "`r`n")))
            Find-Package | ForEach-Object { "$($_.Line) $($_.Documented)" }
        }
        finally { $env:windir = $savedWindir }
    }
}

if ($Culture -eq 'tr-TR') {
    Describe 'A process started under tr-TR' {
        It 'started under tr-TR, with the ANSI code page 1254' {
            $StartCulture | Should -BeExactly 'tr-TR'
            Get-AnsiCodePage | Should -Be 1254
        }

        It 'finds the product''s file in capitals ([VERSION], PROVIDER, DRIVERVER, CLASSGUID, a token KVI), published as OEM7.INF' {
            Find-InfPackage 'OEM7.INF' $ProductInfInCapitals | Should -BeExactly 'package OEM7.INF (provider Kestrovan, version 286.123.0.0) True'
        }
    }
}

if ($Culture -eq 'ja-JP') {
    Describe 'The ANSI code page 932' {
        It 'is the code page the script reads INF files in' {
            Get-AnsiCodePage | Should -Be 932
        }

        It 'reads the product''s file with a provider in Japanese' {
            Find-InfPackage 'oem7.inf' $ProductInf.Replace('KV = "Kestrovan"', 'KV = "Kestrovan 能力"') |
                Should -BeExactly 'package oem7.inf (provider Kestrovan 能力, version 286.123.0.0) True'
        }

        It 'another maker''s file whose value ends in 能 (94 5C) before an entry naming Kestrovan is not the product''s' {
            $text = $OtherMakerInf.Replace('MFG = "Contoso Imaging"', "MFG = Contoso 能`nOld = `"Kestrovan`"")
            [byte[]] $bytes = $Ansi.GetBytes($text)
            [System.BitConverter]::ToString($bytes).Contains('94-5C-0A') | Should -BeTrue -Because 'the row needs the trail byte 5C at a line''s end'
            Find-InfPackage 'oem7.inf' $text | Should -BeNullOrEmpty
        }
    }
}
