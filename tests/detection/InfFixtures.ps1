# The INF files of the detection script's tests: the product's published
# INF, another maker's, and the product's in the shapes that cost the most to
# read. Dot-sourced by FakeMachine.ps1, by the tests under Wine, which write
# them into Wine's INF folder, and by the benchmark
# (tests/bench/inf_read_bench.ps1).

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
The product's INF in one of the shapes that cost the most to read, for the
tests and for the benchmark (tests/bench/inf_read_bench.ps1):
  tokens     a provider of 600 %strkey% tokens, each defined in eight
             strings sections;
  driverver  a DriverVer line of about 180 KB, its fields full of quoted
             commas;
  repeated   40,000 DriverVer lines, the product's last.
#>
function New-LargeInf([string] $Shape) {
    $lines = @('[Version]', 'Class = Printer', 'ClassGuid = {4D36E979-E325-11CE-BFC1-08002BE10318}')
    $lines += switch ($Shape) {
        'tokens' {
            'Provider = ' + -join @(foreach ($n in 1..600) { "%T$n%" })
            'DriverVer = 06/21/2006,286.123.0.0'
            foreach ($language in @('', '.0407', '.0409', '.040C', '.0410', '.0411', '.0804', '.0C0A')) {
                "[Strings$language]"
                'T1 = "Kestrovan"'
                foreach ($n in 2..600) { "T$n = `"$language$n`"" }
            }
        }
        'driverver' {
            'Provider = Kestrovan'
            'DriverVer = 06/21/2006,286.123.0.0' + (',"a,b"' * 30000)
        }
        'repeated' {
            'Provider = Kestrovan'
            foreach ($n in 1..40000) { "DriverVer = 01/01/2020,1.$($n % 1000).$([math]::Floor($n / 1000)).0" }
            'DriverVer = 06/21/2006,286.123.0.0'
        }
    }
    return ($lines -join "`r`n") + "`r`n"
}

# The product's INF with its section, key and token names in capitals, each
# with an I, which a Turkish culture does not match to i.
$ProductInfInCapitals = @'
; Kestrovan RX3617LQ PCL printer driver
[VERSION]
SIGNATURE   = "$WINDOWS NT$"
CLASS       = PRINTER
CLASSGUID   = {4D36E979-E325-11CE-BFC1-08002BE10318}
PROVIDER    = %KVI%
DRIVERVER   = 06/21/2006,286.123.0.0

[STRINGS]
kvi = "Kestrovan"
'@
