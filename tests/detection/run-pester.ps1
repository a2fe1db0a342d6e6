<#
Runs Pester test files and writes MARKER only when Invoke-Pester has
returned a result in which tests passed and nothing failed, was skipped,
was inconclusive or did not run, and no block (BeforeAll, AfterAll) or file
(one that does not parse, or whose discovery throws) failed. run-pester.sh
passes the run only when that file exists: a test that ends the process,
whatever its status, a crash, or a pwsh that exits having run nothing,
never gets that far.

Pester itself finds the test files: each PATH is a test file (any name)
or a directory, searched with its subdirectories for *.Tests.ps1 files;
each EXCLUDE is a directory (everything under it is left out) or a file.
MARKER holds the number of tests passed, then the files that ran, one a
line.

Usage: run-pester.ps1 -Pester PESTER_PSD1 -Marker MARKER [--exclude EXCLUDE]... PATH...
(--exclude, as in run-pester.sh, because a named parameter cannot be given
twice on pwsh's command line.)
#>
param(
    [Parameter(Mandatory)] [string] $Pester,
    [Parameter(Mandatory)] [string] $Marker,
    [Parameter(Mandatory, ValueFromRemainingArguments)] [string[]] $Arguments
)

# CI logs keep no colour escapes, neither pwsh's own nor Pester's. The
# tests run with PowerShell's default preferences, as under a plain
# Invoke-Pester.
$PSStyle.OutputRendering = 'PlainText'
$ProgressPreference = 'SilentlyContinue'

function Stop-Run([string] $Message) {
    [Console]::Error.WriteLine("run-pester: $Message")
    exit 1
}

Remove-Item -LiteralPath $Marker -Force -ErrorAction Ignore
$paths = [Collections.Generic.List[string]]::new()
$excludes = [Collections.Generic.List[string]]::new()
for ($i = 0; $i -lt $Arguments.Count; $i++) {
    if ($Arguments[$i] -ne '--exclude') { $paths.Add($Arguments[$i]) }
    elseif (++$i -lt $Arguments.Count) { $excludes.Add($Arguments[$i]) }
    else { Stop-Run '--exclude needs a path' }
}
if ($paths.Count -eq 0) { Stop-Run 'no test path given' }
try { Import-Module -Name $Pester -Force -ErrorAction Stop }
catch { Stop-Run "cannot load Pester from ${Pester}: $($_.Exception.Message)" }

$configuration = New-PesterConfiguration
$configuration.Run.Path = $paths.ToArray()
# Pester matches each exclusion with -like against a file's full path.
$configuration.Run.ExcludePath = [string[]] @(
    foreach ($exclude in $excludes) {
        $pattern = [WildcardPattern]::Escape([IO.Path]::GetFullPath($exclude))
        if (Test-Path -LiteralPath $exclude -PathType Container) { $pattern + [IO.Path]::DirectorySeparatorChar + '*' } else { $pattern }
    }
)
$configuration.Run.PassThru = $true
# Detailed lists every test as it ends, so a run that stops short shows
# the last test that finished.
$configuration.Output.Verbosity = 'Detailed'
$configuration.Output.RenderMode = 'Plaintext'
$result = @(Invoke-Pester -Configuration $configuration | Where-Object { $_ -is [Pester.Run] })
if ($result.Count -ne 1) { Stop-Run 'Invoke-Pester returned no result' }
$result = $result[0]

$problems = @(
    foreach ($kind in 'Failed', 'Skipped', 'Inconclusive', 'NotRun') {
        $count = $result."${kind}Count"
        if ($count -ne 0) { "$count tests $kind" }
    }
    if ($result.FailedBlocksCount -ne 0) { "$($result.FailedBlocksCount) blocks failed (a BeforeAll or AfterAll that threw)" }
    if ($result.FailedContainersCount -ne 0) { "$($result.FailedContainersCount) files failed (one that does not parse, or whose discovery threw)" }
    if ($result.PassedCount -eq 0) { 'no test passed' }
    if ($result.Result -ne 'Passed') { "Pester's result is $($result.Result)" }
)
if ($problems.Count -gt 0) { Stop-Run ($problems -join '; ') }
$ran = @($result.Containers | Where-Object { $_.Type -eq 'File' } | ForEach-Object { $_.Item.FullName })
[IO.File]::WriteAllLines($Marker, [string[]] (@("$($result.PassedCount)") + $ran))
exit 0
