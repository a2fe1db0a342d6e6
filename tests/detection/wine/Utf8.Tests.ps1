# The detection script's INF read in PowerShell 7 for Windows under Wine, in
# a process whose ANSI code page is 65001 (Wine started with
# LC_ALL=hi_IN.UTF-8), as on Windows with "Use Unicode UTF-8 for worldwide
# language support": .NET's code pages provider has no ANSI code page to
# give there, and the script must read INF files as UTF-8 all the same.

BeforeDiscovery {
    if (-not $IsWindows) { throw 'these tests run in PowerShell for Windows (tests/detection/wine/pwsh-win.sh)' }
}

BeforeAll {
    . (Join-Path $PSScriptRoot '../../../deploy/Test-KestrovanRemoved.ps1')
    . (Join-Path $PSScriptRoot '../InfFixtures.ps1')
    $ProductInf = $ProductInf.Replace("`n", "`r`n")
}

Describe 'The ANSI code page 65001' {
    It 'is the code page the script reads INF files in, though the code pages provider has none' {
        [System.Text.CodePagesEncodingProvider]::Instance.GetEncoding(0) | Should -BeNullOrEmpty
        Get-AnsiCodePage | Should -Be 65001
    }

    It 'reads a published INF file without a byte order mark as UTF-8' {
        $savedWindir = $env:windir
        $env:windir = Join-Path $TestDrive 'Windows'
        try {
            New-Item -ItemType Directory -Path "$env:windir\INF" | Out-Null
            [System.IO.File]::WriteAllBytes("$env:windir\INF\oem7.inf",
                [System.Text.Encoding]::UTF8.GetBytes($ProductInf.Replace('KV = "Kestrovan"', 'KV = "Kestrovan Société 科斯特罗万"')))
            @(Find-Package | ForEach-Object Line) | Should -BeExactly @('package oem7.inf (provider Kestrovan Société 科斯特罗万, version 286.123.0.0)')
        }
        finally { $env:windir = $savedWindir }
    }
}
