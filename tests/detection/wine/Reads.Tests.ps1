# The detection script's own reads, unmocked, on a real Win32 registry and
# file system: PowerShell 7 for Windows under Wine (pwsh-win.sh), in a
# process whose ANSI code page is 936, the Chinese one (Wine started with
# LC_ALL=zh_CN.UTF-8).
# The suite beside this folder proves the logic above these reads with a
# machine of its own; this file proves the reads themselves: that absence
# comes only from a listing, that a read that fails throws, and what each
# kind of value and INF file reads as.
#
# Each test builds what it reads under a key of its own below
# HKLM\SOFTWARE\KestrovanReadsTest\<run> and a folder of its own below
# C:\KestrovanReadsTest\<run>, so that no test depends on another's
# leftovers, and a key that a test closes to reading needs no reopening. The
# prefix is thrown away after the run, so nothing is cleaned up.
#
# Covered: subkey listings with [ ] * ? / and Chinese names; a key that is
# missing; deny ACEs (set through .NET's RegistrySecurity, enforced by Wine)
# on the printers key, one queue's key, the environments key and one drivers
# key, each of which fails the check; Test-MachineKey for a key that exists,
# in other case, closed to reading, or missing; value kinds (REG_SZ,
# REG_EXPAND_SZ expanded from the environment, REG_MULTI_SZ, REG_DWORD,
# REG_BINARY, an empty string, a missing value, a NUL inside the driver name,
# a soft hyphen); INF files in UTF-16LE and UTF-8 with byte order marks and
# in code page 936 without one, UTF-16LE without one and a lead byte ending a
# line before the provider (the product's file and another maker's), a
# character whose trail byte is a backslash ending a line, names that are
# not oem<digits>.inf, a file that another process holds without
# sharing, and a missing INF folder. Wine here runs as root and does not
# enforce file ACLs, so an unreadable folder cannot be made. Making
# Get-MachineSubKeyName return nothing for a missing key, or Test-MachineKey
# always return $false, fails this file.

BeforeDiscovery {
    if (-not $IsWindows) { throw 'these tests run in PowerShell for Windows (tests/detection/wine/pwsh-win.sh)' }
}

BeforeAll {
    . (Join-Path $PSScriptRoot '../../../deploy/Test-KestrovanRemoved.ps1')
    # The suite's INF fixtures, with the CR LF line ends that INF files have.
    . (Join-Path $PSScriptRoot '../InfFixtures.ps1')
    $ProductInf = $ProductInf.Replace("`n", "`r`n")
    [System.Text.Encoding]::RegisterProvider([System.Text.CodePagesEncodingProvider]::Instance)
    $Cp936 = [System.Text.Encoding]::GetEncoding(936)

    $run = [guid]::NewGuid().ToString('N')
    $TestRoot = "SOFTWARE\KestrovanReadsTest\$run"
    $FolderRoot = "C:\KestrovanReadsTest\$run"
    $Hklm = [Microsoft.Win32.RegistryKey]::OpenBaseKey([Microsoft.Win32.RegistryHive]::LocalMachine,
        [Microsoft.Win32.RegistryView]::Registry64)
    $script:Serial = 0

    # A fresh key for one test: its path below HKLM.
    function New-TestRoot {
        $script:Serial++
        $path = "$TestRoot\$script:Serial"
        $Hklm.CreateSubKey($path).Close()
        return $path
    }

    function New-Key([string] $Path) { $Hklm.CreateSubKey($Path).Close() }

    function Set-Value([string] $Path, [string] $Name, $Data, [Microsoft.Win32.RegistryValueKind] $Kind) {
        $key = $Hklm.OpenSubKey($Path, $true)
        try { $key.SetValue($Name, $Data, $Kind) }
        finally { $key.Close() }
    }

    # Closes the key to reading: a deny ACE for Everyone on listing subkeys
    # and reading values, which opening it for reading asks for.
    function Deny-Read([string] $Path) {
        $key = $Hklm.OpenSubKey($Path, [Microsoft.Win32.RegistryKeyPermissionCheck]::ReadWriteSubTree,
            [System.Security.AccessControl.RegistryRights] 'ReadPermissions, ChangePermissions')
        try {
            $acl = $key.GetAccessControl()
            $everyone = [System.Security.Principal.SecurityIdentifier]::new('S-1-1-0')
            $acl.AddAccessRule([System.Security.AccessControl.RegistryAccessRule]::new($everyone,
                    [System.Security.AccessControl.RegistryRights] 'QueryValues, EnumerateSubKeys', 'Deny'))
            $key.SetAccessControl($acl)
        }
        finally { $key.Close() }
    }

    # A queue key with a "Printer Driver" value.
    function Add-Queue([string] $Printers, [string] $Name, $Data, [string] $Kind = 'String') {
        New-Key "$Printers\$Name"
        Set-Value "$Printers\$Name" 'Printer Driver' $Data $Kind
    }

    # A machine of the test's own for the whole check: printers and
    # environments keys below a fresh key, with another maker's queue and
    # driver, and an empty INF folder, which the script then reads in place
    # of the real ones.
    function New-TestMachine {
        $root = New-TestRoot
        $built = @{
            Printers     = "$root\Printers"
            Environments = "$root\Environments"
            Windows      = "$FolderRoot\$script:Serial\Windows"
        }
        Add-Queue $built.Printers 'Hallway' 'Contoso Universal PCL6'
        New-Key "$($built.Environments)\Windows x64\Drivers\Version-3\Contoso Universal PCL6"
        New-Item -ItemType Directory -Path "$($built.Windows)\INF" -Force | Out-Null
        return $built
    }

    # The check's outcome on such a machine.
    function Get-TestOutcome([hashtable] $TestMachine) {
        $PrintersKeyPath = $TestMachine.Printers
        $EnvironmentsKeyPath = $TestMachine.Environments
        $savedWindir = $env:windir
        $env:windir = $TestMachine.Windows
        try { return Get-DetectionOutcome }
        finally { $env:windir = $savedWindir }
    }


    function Write-Inf([string] $Folder, [string] $Name, [byte[]] $Bytes) {
        [System.IO.File]::WriteAllBytes((Join-Path $Folder $Name), $Bytes)
    }

    function Get-InfBytes([string] $Text, [string] $Encoding) {
        switch ($Encoding) {
            'UTF-16LE with BOM' { return [byte[]] (@(0xFF, 0xFE) + [System.Text.Encoding]::Unicode.GetBytes($Text)) }
            'UTF-8 with BOM' { return [byte[]] (@(0xEF, 0xBB, 0xBF) + [System.Text.Encoding]::UTF8.GetBytes($Text)) }
            'code page 936' { return [byte[]] $Cp936.GetBytes($Text) }
        }
        throw "no encoding $Encoding"
    }
}

AfterAll { $Hklm.Close() }

Describe 'Under Wine' {
    It 'runs in PowerShell for Windows with the ANSI code page 936, as the script reads it' {
        $IsWindows | Should -BeTrue
        Get-AnsiCodePage | Should -Be 936
    }
}

Describe 'Registry keys' {
    It 'Get-MachineSubKeyName lists every subkey by its name as it stands: <Names>' -ForEach @(
        @{ Names = @('Office', 'Floor [2]', 'Print*?', 'Floor 2/East') }
        @{ Names = @('打印机 二楼', 'Kestrovan 事务所') }
        @{ Names = @() }
    ) {
        $root = New-TestRoot
        foreach ($name in $Names) { New-Key "$root\Printers\$name" }
        New-Key "$root\Printers"
        $listed = @(Get-MachineSubKeyName "$root\Printers")
        [string[]] ($listed | Sort-Object) | Should -BeExactly ([string[]] ($Names | Sort-Object))
    }

    It 'Get-MachineSubKeyName throws for a key that does not exist' {
        $root = New-TestRoot
        { Get-MachineSubKeyName "$root\Printers" } | Should -Throw "the registry key HKLM\$root\Printers does not exist"
    }

    It 'Get-MachineSubKeyName throws for a key closed to reading' {
        $root = New-TestRoot
        New-Key "$root\Printers\Office"
        Deny-Read "$root\Printers"
        { Get-MachineSubKeyName "$root\Printers" } | Should -Throw
    }

    It 'Test-MachineKey: <Name> is <Expected>' -ForEach @(
        @{ Name = 'a key that exists'; Create = 'Drivers\Version-3\Kestrovan RX3617LQ PCL'; Ask = 'Drivers\Version-3\Kestrovan RX3617LQ PCL'; Expected = $true }
        @{ Name = 'a key in other letter case'; Create = 'Drivers\Version-3\Kestrovan RX3617LQ PCL'; Ask = 'drivers\VERSION-3\kestrovan rx3617lq pcl'; Expected = $true }
        @{ Name = 'a key closed to reading'; Create = 'Drivers\Version-3\Kestrovan RX3617LQ PCL'; Deny = 'Drivers\Version-3\Kestrovan RX3617LQ PCL'; Ask = 'Drivers\Version-3\Kestrovan RX3617LQ PCL'; Expected = $true }
        @{ Name = 'a key with a Chinese name'; Create = 'Drivers\Version-3\打印机'; Ask = 'Drivers\Version-3\打印机'; Expected = $true }
        @{ Name = 'a missing key'; Create = 'Drivers\Version-3\Contoso'; Ask = 'Drivers\Version-3\Kestrovan RX3617LQ PCL'; Expected = $false }
        @{ Name = 'a key named like a prefix of one that exists'; Create = 'Drivers\Version-3\Kestrovan RX3617LQ PCL'; Ask = 'Drivers\Version-3\Kestrovan'; Expected = $false }
    ) {
        $root = New-TestRoot
        New-Key "$root\$Create"
        if ($_['Deny']) { Deny-Read "$root\$($_['Deny'])" }
        Test-MachineKey "$root\$Ask" | Should -Be $Expected
    }

    It 'Test-MachineKey throws when the parent key is closed to reading' {
        $root = New-TestRoot
        New-Key "$root\Drivers\Version-3\Kestrovan RX3617LQ PCL"
        Deny-Read "$root\Drivers\Version-3"
        { Test-MachineKey "$root\Drivers\Version-3\Kestrovan RX3617LQ PCL" } | Should -Throw
    }
}

Describe 'Registry values' {
    BeforeAll {
        $env:KESTROVAN_READS_TEST = 'RX3617LQ'
    }

    It 'Get-MachineValue reads <Name>' -ForEach @(
        @{ Name = 'REG_SZ'; Kind = 'String'; Data = 'Kestrovan RX3617LQ PCL'; Expected = 'Kestrovan RX3617LQ PCL' }
        @{ Name = 'REG_SZ with Chinese text'; Kind = 'String'; Data = '科斯特罗万 打印机'; Expected = '科斯特罗万 打印机' }
        @{ Name = 'REG_EXPAND_SZ, expanded from the environment'; Kind = 'ExpandString'; Data = 'Kestrovan %KESTROVAN_READS_TEST% PCL'; Expected = 'Kestrovan RX3617LQ PCL' }
        @{ Name = 'REG_MULTI_SZ'; Kind = 'MultiString'; Data = [string[]] @('Kestrovan RX3617LQ PCL', 'x'); Expected = [string[]] @('Kestrovan RX3617LQ PCL', 'x') }
        @{ Name = 'REG_DWORD'; Kind = 'DWord'; Data = 286123; Expected = 286123 }
        @{ Name = 'REG_BINARY'; Kind = 'Binary'; Data = [byte[]] @(0x4B, 0x00, 0xFF); Expected = [byte[]] @(0x4B, 0x00, 0xFF) }
        @{ Name = 'an empty REG_SZ'; Kind = 'String'; Data = ''; Expected = '' }
        # .NET gives the whole string; the check itself cuts it at the NUL, as
        # the program reads it (the whole-check table below).
        @{ Name = 'REG_SZ with a NUL inside, whole'; Kind = 'String'; Data = "Kestrovan RX3617LQ PCL`0junk"; Expected = "Kestrovan RX3617LQ PCL`0junk" }
    ) {
        $root = New-TestRoot
        Set-Value $root 'Printer Driver' $Data $Kind
        $value = Get-MachineValue $root 'Printer Driver'
        $value.Kind | Should -BeExactly $Kind
        if ($Expected -is [array]) {
            , $value.Data | Should -BeOfType $Expected.GetType()
            $value.Data | Should -BeExactly $Expected
        }
        else {
            $value.Data | Should -BeOfType $Expected.GetType()
            $value.Data | Should -BeExactly $Expected
        }
    }

    It 'Get-MachineValue gives $null for a value that the key does not list' {
        $root = New-TestRoot
        Set-Value $root 'Printer Driverx' 'Kestrovan RX3617LQ PCL' 'String'
        Get-MachineValue $root 'Printer Driver' | Should -BeNullOrEmpty
    }

    It 'Get-MachineValue throws for <Name>' -ForEach @(
        @{ Name = 'a key closed to reading'; Deny = $true }
        @{ Name = 'a key that does not exist'; Missing = $true }
    ) {
        $root = New-TestRoot
        $path = "$root\Office"
        if (-not $_['Missing']) {
            New-Key $path
            Set-Value $path 'Printer Driver' 'Kestrovan RX3617LQ PCL' 'String'
        }
        if ($_['Deny']) { Deny-Read $path }
        { Get-MachineValue $path 'Printer Driver' } | Should -Throw
    }
}

Describe 'The whole check on a registry of its own' {
    It '<Name>: <Verdict>' -ForEach @(
        @{ Name = 'nothing of the product'; Verdict = 'Removed' }
        @{ Name = 'a queue on the driver'; Verdict = 'Left'; Left = "queue 'Office' uses the driver"
            Build = { param($m) Add-Queue $m.Printers 'Office' 'Kestrovan RX3617LQ PCL' } }
        @{ Name = 'a queue on the driver as REG_EXPAND_SZ'; Verdict = 'Left'; Left = "queue 'Office' uses the driver"
            Build = { param($m) Add-Queue $m.Printers 'Office' 'Kestrovan %KESTROVAN_READS_TEST% PCL' 'ExpandString' } }
        @{ Name = 'a queue whose driver value holds a NUL after the name'; Verdict = 'Left'; Left = "queue 'Office' uses the driver"
            Build = { param($m) Add-Queue $m.Printers 'Office' "Kestrovan RX3617LQ PCL`0junk" } }
        @{ Name = 'a queue on the name as REG_MULTI_SZ'; Verdict = 'Removed'
            Build = { param($m) Add-Queue $m.Printers 'Office' ([string[]] @('Kestrovan RX3617LQ PCL')) 'MultiString' } }
        @{ Name = 'a queue on the name as REG_BINARY'; Verdict = 'Removed'
            Build = { param($m) Add-Queue $m.Printers 'Office' ([System.Text.Encoding]::ASCII.GetBytes('Kestrovan RX3617LQ PCL')) 'Binary' } }
        @{ Name = 'a queue with a soft hyphen in the name'; Verdict = 'Removed'
            Build = { param($m) Add-Queue $m.Printers 'Office' "Kestrovan RX3617LQ P`u{00AD}CL" } }
        @{ Name = 'a queue with a Chinese name on the driver'; Verdict = 'Left'; Left = "queue '二楼 打印机' uses the driver"
            Build = { param($m) Add-Queue $m.Printers '二楼 打印机' 'Kestrovan RX3617LQ PCL' } }
        @{ Name = 'a queue named with [ ] * ? / on the driver'; Verdict = 'Left'; Left = "queue 'Floor [2]*?/East' uses the driver"
            Build = { param($m) Add-Queue $m.Printers 'Floor [2]*?/East' 'Kestrovan RX3617LQ PCL' } }
        @{ Name = 'the driver key in Windows NT x86'; Verdict = 'Left'
            Left = 'driver key HKLM\<Environments>\Windows NT x86\Drivers\Version-3\Kestrovan RX3617LQ PCL'
            Build = { param($m) New-Key "$($m.Environments)\Windows NT x86\Drivers\Version-3\Kestrovan RX3617LQ PCL" } }
        @{ Name = 'an environment without a drivers key'; Verdict = 'Removed'
            Build = { param($m) New-Key "$($m.Environments)\Windows IA64\Print Processors" } }
        @{ Name = 'no printers key'; Verdict = 'Failed'; Reason = 'the registry key HKLM\<Printers> does not exist'
            Build = { param($m) $Hklm.DeleteSubKeyTree($m.Printers) } }
        @{ Name = 'the printers key closed to reading'; Verdict = 'Failed'
            Build = { param($m) Deny-Read $m.Printers } }
        @{ Name = "one queue's key closed to reading"; Verdict = 'Failed'
            Build = { param($m) Add-Queue $m.Printers 'Office' 'Kestrovan RX3617LQ PCL'; Deny-Read "$($m.Printers)\Office" } }
        @{ Name = 'the environments key closed to reading'; Verdict = 'Failed'
            Build = { param($m) Deny-Read $m.Environments } }
        @{ Name = 'one drivers key closed to reading'; Verdict = 'Failed'
            Build = { param($m) Deny-Read "$($m.Environments)\Windows x64\Drivers" } }
    ) {
        $testMachine = New-TestMachine
        if ($_['Build']) { & $_['Build'] $testMachine }
        $outcome = Get-TestOutcome $testMachine
        $outcome.Verdict | Should -BeExactly $Verdict -Because "$($outcome['Reason'])"
        if ($_['Left']) {
            $outcome.Left | Should -BeExactly @($_['Left'].Replace('<Environments>', $testMachine.Environments))
        }
        if ($_['Reason']) { $outcome.Reason | Should -BeExactly $_['Reason'].Replace('<Printers>', $testMachine.Printers) }
    }
}

Describe 'The published INF files' {
    BeforeEach {
        $testMachine = New-TestMachine
        $inf = "$($testMachine.Windows)\INF"
    }

    It 'finds the product in <Encoding>' -ForEach @(
        @{ Encoding = 'UTF-16LE with BOM' }
        @{ Encoding = 'UTF-8 with BOM' }
        @{ Encoding = 'code page 936' }
    ) {
        Write-Inf $inf 'oem7.inf' (Get-InfBytes $ProductInf $Encoding)
        (Get-TestOutcome $testMachine).Left | Should -BeExactly @('package oem7.inf (provider Kestrovan, version 286.123.0.0)')
    }

    It 'reads a provider in Chinese from a file in code page 936 without a byte order mark' {
        $text = $ProductInf.Replace('KV = "Kestrovan"', 'KV = "Kestrovan 科斯特罗万"')
        Write-Inf $inf 'oem7.inf' (Get-InfBytes $text 'code page 936')
        (Get-TestOutcome $testMachine).Left | Should -BeExactly @('package oem7.inf (provider Kestrovan 科斯特罗万, version 286.123.0.0)')
    }

    It '<Maker>''s file, <Name>: <Verdict>' -ForEach @(
        # The bytes as the real read gets them, in this process's code page 936.
        # A file with a NUL byte is read as UTF-16LE, UTF-16BE and ANSI.
        @{ Maker = 'the product'; Name = 'UTF-16LE without a byte order mark'; Verdict = 'Left'; Encoding = 'UTF-16LE without BOM' }
        @{ Maker = 'another maker'; Name = 'UTF-16LE without a byte order mark'; Verdict = 'Removed'; Encoding = 'UTF-16LE without BOM' }
        @{ Maker = 'another maker'; Name = 'UTF-16LE without a byte order mark, KESTROVAN in a comment'; Verdict = 'Removed'; Encoding = 'UTF-16LE without BOM'
            Edit = { $args[0].Replace('[Strings]', "; replaces the KESTROVAN driver`r`n[Strings]") } }
        @{ Maker = 'the product'; Name = 'a NUL byte at its end'; Verdict = 'Left'; Encoding = 'code page 936'; Edit = { $args[0] + "`r`n`0" } }
        @{ Maker = 'another maker'; Name = 'a NUL byte at its end'; Verdict = 'Removed'; Encoding = 'code page 936'; Edit = { $args[0] + "`r`n`0" } }
        # A lead byte before a line feed would take it into one character.
        @{ Maker = 'the product'; Name = 'a comment ending in a lead byte before its provider'; Verdict = 'Left'; Encoding = 'code page 936, LF, a lead byte ending a comment' }
        @{ Maker = 'another maker'; Name = 'a comment ending in a lead byte'; Verdict = 'Removed'; Encoding = 'code page 936, LF, a lead byte ending a comment' }
        # 81 5C is one character in code page 936; byte by byte its 5C is a
        # backslash, which must not join the next line.
        @{ Maker = 'another maker'; Name = 'a value ending in a character whose trail byte is a backslash, before an entry naming Kestrovan'; Verdict = 'Removed'
            Encoding = 'code page 936, a trail byte 5C ending a line' }
        # Quotes left open, form feeds and vertical tabs as blanks.
        @{ Maker = 'the product'; Name = 'a quoted provider over two lines'; Verdict = 'Left'; Encoding = 'code page 936'
            Edit = { $args[0].Replace('KV = "Kestrovan"', "KV = `"Kestro`r`nvan`"") } }
        @{ Maker = 'another maker'; Name = 'quotes left open, form feeds and vertical tabs'; Verdict = 'Removed'; Encoding = 'code page 936'
            Edit = { $args[0].Replace('MFG = "Contoso Imaging"', "`fMFG`v= `"Contoso`r`nImaging`"`r`nNote = 12`" wide").Replace('[Version]', "`f[Version]") } }
    ) {
        $text = if ($Maker -eq 'the product') { $ProductInf } else { $OtherMakerInf }
        if ($_['Edit']) {
            $edited = & $Edit $text
            # Ordinal: a culture's comparison ignores a NUL.
            [string]::Equals($edited, $text, [System.StringComparison]::Ordinal) | Should -BeFalse -Because 'the row must change the INF'
            $text = $edited
        }
        $line = 'package oem7.inf (provider Kestrovan, version 286.123.0.0)'
        if ($Encoding -eq 'UTF-16LE without BOM') { $bytes = [System.Text.Encoding]::Unicode.GetBytes($text) }
        elseif ($Encoding -eq 'code page 936') { $bytes = $Cp936.GetBytes($text) }
        elseif ($Encoding -like '*trail byte 5C*') {
            $bytes = $Cp936.GetBytes($text.Replace('MFG = "Contoso Imaging"', "MFG = Contoso @\`r`nOld = `"Kestrovan`""))
            $bytes[[array]::IndexOf($bytes, [byte][char]'@')] = 0x81
        }
        else {
            $text = $text.Replace("`r`n", "`n") -replace '(?m)^(KV|MFG) = ', "; note @`n`$1 = "
            $bytes = $Cp936.GetBytes($text)
            $bytes[[array]::IndexOf($bytes, [byte][char]'@')] = 0xB0
        }
        Write-Inf $inf 'oem7.inf' $bytes
        $outcome = Get-TestOutcome $testMachine
        $outcome.Verdict | Should -BeExactly $Verdict -Because "$($outcome['Reason'])"
        if ($Verdict -eq 'Left') { $outcome.Left | Should -BeExactly @($line) }
    }

    It 'reads a published INF file that has the hidden attribute' {
        Write-Inf $inf 'oem7.inf' (Get-InfBytes $ProductInf 'code page 936')
        & 'C:\windows\system32\attrib.exe' +h "$inf\oem7.inf"
        $LASTEXITCODE | Should -Be 0
        [bool] ((Get-Item -LiteralPath "$inf\oem7.inf" -Force).Attributes -band [System.IO.FileAttributes]::Hidden) | Should -BeTrue
        (Get-TestOutcome $testMachine).Left | Should -BeExactly @('package oem7.inf (provider Kestrovan, version 286.123.0.0)')
    }

    It 'reads only published names: <Name> is passed over' -ForEach @(
        @{ Name = 'kvrx3617.inf' }
        @{ Name = 'oemx.inf' }
        @{ Name = 'oem7.inf.bak' }
    ) {
        Write-Inf $inf $Name (Get-InfBytes $ProductInf 'UTF-16LE with BOM')
        (Get-TestOutcome $testMachine).Verdict | Should -BeExactly 'Removed'
    }

    It 'lists the published names, in upper case too' {
        foreach ($name in @('oem1.inf', 'OEM12.INF', 'oem7.pnf')) { Write-Inf $inf $name (Get-InfBytes $ProductInf 'UTF-8 with BOM') }
        $savedWindir = $env:windir
        $env:windir = $testMachine.Windows
        try { $names = @(Get-PublishedInfPath | Split-Path -Leaf | Sort-Object) }
        finally { $env:windir = $savedWindir }
        $names | Should -BeExactly @('oem1.inf', 'OEM12.INF')
    }

    It 'fails the check when an INF file cannot be read: another process holds it without sharing' {
        Write-Inf $inf 'oem7.inf' (Get-InfBytes $ProductInf 'UTF-16LE with BOM')
        $held = [System.IO.File]::Open("$inf\oem7.inf", 'Open', 'ReadWrite', 'None')
        try { $outcome = Get-TestOutcome $testMachine }
        finally { $held.Close() }
        $outcome.Verdict | Should -BeExactly 'Failed'
        $outcome.Reason | Should -BeLike '*oem7.inf*'
    }

    It 'fails the check when the INF folder is missing' {
        Remove-Item -LiteralPath $inf -Recurse -Force
        (Get-TestOutcome $testMachine).Verdict | Should -BeExactly 'Failed'
    }
}
