<#
The three steps of run-pester.sh, each run in a pwsh process of its own:

  discover  lists every test that the test files hold, by full name, without
            running any: Discovered.txt in the work directory. Fails when a
            file does not parse or its discovery throws, when no test is
            found, or when two tests share a full name.
  run       runs the same files and writes Pester's result file, Result.xml.
            Its exit status is 0 only when Pester's own result is "Passed".
  check     reads Result.xml without Pester and passes only when every
            discovered test is in it exactly once, as run and passed, and
            nothing else is. A run that crashed, or that something ended
            early with status 0, leaves no complete result file and so
            cannot pass here, whatever its exit status was.

The files to test are listed in Files.txt in the work directory, one full
path a line (run-pester.sh writes it).

The result file is Pester's JUnitXml rather than its NUnitXml: each
<testcase> there carries Pester's own ExpandedPath as its name and Pester's
own result word (Passed, Failed, Skipped, Inconclusive, NotRun) as its
status, under a <testsuite> named by the file's full path. NUnitXml 2.5 maps
the result words onto NUnit's (Skipped becomes Ignored, Pending becomes
Inconclusive), and it appends the data values to the name of a data-driven
test whose name does not use them, so its names would no longer be the ones
that discovery gives.
#>
[CmdletBinding()]
param(
    [Parameter(Mandatory)][ValidateSet('discover', 'run', 'check')] [string] $Step,
    [Parameter(Mandatory)] [string] $WorkDir,
    [string] $Pester
)

Set-StrictMode -Version 3.0
$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
# CI logs keep no colour escapes: neither pwsh's own (errors, formatting)
# nor Pester's (Output.RenderMode below).
$PSStyle.OutputRendering = 'PlainText'

$FilesPath = Join-Path $WorkDir 'Files.txt'
$DiscoveredPath = Join-Path $WorkDir 'Discovered.txt'
$ResultPath = Join-Path $WorkDir 'Result.xml'
# A discovered test is "FILE<TAB>FULL NAME" on a line of its own.
$Separator = "`t"
# Lists in messages stop here; the full lists are in the work directory.
$MessageListLimit = 20

# What went wrong goes to standard error, apart from Pester's own output on
# standard output: run-pester.sh shows Pester's output first, then these.
function Write-Problem([string] $Message) {
    [Console]::Error.WriteLine("run-pester: $Message")
}

function Format-List([string[]] $Items) {
    $shown = @($Items | Select-Object -First $MessageListLimit | ForEach-Object { "  $_" })
    if ($Items.Count -gt $MessageListLimit) { $shown += "  ... and $($Items.Count - $MessageListLimit) more" }
    $shown -join [Environment]::NewLine
}

# Files.txt lists Unix paths. PowerShell for Windows under Wine
# (wine/pwsh-win.sh) reaches each Unix path P as KESTROVAN_UNIX_ROOT\P.
function Read-TestFiles {
    $files = @(Get-Content -LiteralPath $FilesPath | Where-Object { $_ -ne '' })
    if ($env:KESTROVAN_UNIX_ROOT) { $files = @($files | ForEach-Object { $env:KESTROVAN_UNIX_ROOT + $_.Replace('/', '\') }) }
    if ($files.Count -eq 0) { throw "no test file is listed in $FilesPath" }
    $files
}

function Import-Pester {
    if (-not $Pester) { throw "-Pester PATH/Pester.psd1 is needed for the $Step step" }
    Import-Module -Name $Pester -Force
}

# The tests run in scopes below the caller of Invoke-Pester, and would take
# this script's strict mode and ErrorActionPreference with them: they get
# PowerShell's defaults instead, as under a plain Invoke-Pester. Only the
# progress display stays off, as it would write escapes into the logs.
function Invoke-PesterPlain($Configuration) {
    & {
        Set-StrictMode -Off
        $ErrorActionPreference = 'Continue'
        Invoke-Pester -Configuration $args[0]
    } $Configuration
}

function New-Configuration([string] $Verbosity) {
    $configuration = New-PesterConfiguration
    $configuration.Run.Path = [string[]] (Read-TestFiles)
    $configuration.Run.PassThru = $true
    $configuration.Output.Verbosity = $Verbosity
    $configuration.Output.RenderMode = 'Plaintext'
    $configuration
}

# Pester expands the <...> templates in block and test names only while the
# tests run; discovery leaves them as written. This expands them the way
# Pester's runtime does: the name becomes an expandable string with each
# <expression> as $(expression), evaluated where the -ForEach data of the
# test and of its enclosing blocks are variables (the innermost wins, and $_
# is the innermost data item itself). It runs in a module of its own, so
# that none of this script's variables leak into a name; globals are seen as
# at run time. A name that uses a variable set in BeforeAll cannot be known
# before the run: it comes out different here, and the check then reports
# the test as missing from the run and an unexpected one in it.
$null = New-Module -Name PesterNameExpander -ScriptBlock {
    function Expand-PesterName([string] $____name, [object[]] $____dataChain) {
        if ($____name -notlike '*<*') { return $____name }
        foreach ($____data in $____dataChain) {
            if ($null -eq $____data) { continue }
            $ExecutionContext.SessionState.PSVariable.Set('_', $____data)
            if ($____data -is [Collections.IDictionary]) {
                foreach ($____entry in $____data.GetEnumerator()) {
                    if ($____entry.Key -ne '_') { $ExecutionContext.SessionState.PSVariable.Set($____entry.Key, $____entry.Value) }
                }
            }
        }
        $____expression = '"' + ($____name -replace '\$', '`$' -replace '"', '`"' -replace '(?<!`)<([^>^`]+)>', '$$($$$1)') + '"'
        & ([ScriptBlock]::Create($____expression))
    }
    Export-ModuleMember -Function Expand-PesterName
}

# The blocks from the outermost to the given one (the root itself excluded).
function Get-BlockChain($Block) {
    $chain = [Collections.Generic.List[object]]::new()
    for ($current = $Block; $null -ne $current -and -not $current.IsRoot; $current = $current.Parent) {
        $chain.Insert(0, $current)
    }
    , $chain
}

function Get-ContainerTests($Container) {
    $pending = [Collections.Generic.Stack[object]]::new()
    foreach ($block in $Container.Blocks) { $pending.Push($block) }
    while ($pending.Count -gt 0) {
        $block = $pending.Pop()
        foreach ($test in $block.Tests) { $test }
        foreach ($child in $block.Blocks) { $pending.Push($child) }
    }
}

function Get-ExpandedPath($Test) {
    $names = [Collections.Generic.List[string]]::new()
    $dataChain = [Collections.Generic.List[object]]::new()
    foreach ($block in (Get-BlockChain $Test.Block)) {
        $dataChain.Add($block.Data)
        $names.Add((Expand-PesterName $block.Name $dataChain.ToArray()))
    }
    $dataChain.Add($Test.Data)
    $names.Add((Expand-PesterName $Test.Name $dataChain.ToArray()))
    $names -join '.'
}

# One line: a parse error's positions and messages, else the first line of
# what was thrown. Pester's own output, shown before it, has the rest.
function Format-DiscoveryError([Management.Automation.ErrorRecord] $Record) {
    $exception = $Record.Exception
    if ($exception -is [Management.Automation.ParseException] -and $exception.Errors) {
        return @($exception.Errors | ForEach-Object { "line $($_.Extent.StartLineNumber): $($_.Message)" }) -join '; '
    }
    @($exception.Message -split "`r?`n" | Where-Object { $_ -match '\S' })[0]
}

function Invoke-Discover {
    Remove-Item -LiteralPath $DiscoveredPath -Force -ErrorAction Ignore
    Import-Pester
    $configuration = New-Configuration -Verbosity 'Normal'
    $configuration.Run.SkipRun = $true
    $result = Invoke-PesterPlain $configuration

    # A file that does not parse, or whose discovery throws, would otherwise
    # only lose its tests: the run and the check would agree on the rest.
    $broken = @($result.Containers | Where-Object { $_.Result -eq 'Failed' -or $_.ErrorRecord.Count -gt 0 })
    if ($broken.Count -gt 0) {
        foreach ($container in $broken) {
            $reason = @($container.ErrorRecord | ForEach-Object { Format-DiscoveryError $_ }) -join '; '
            Write-Problem "discovery failed in $($container.Name): $reason"
        }
        return 1
    }

    # Each test under its container's name, which is also the name that the
    # result file gives the container's <testsuite>.
    $lines = [Collections.Generic.List[string]]::new()
    $badNames = [Collections.Generic.List[string]]::new()
    foreach ($container in $result.Containers) {
        foreach ($test in (Get-ContainerTests $container)) {
            $name = Get-ExpandedPath $test
            if ($name -match '[\t\r\n]') {
                $badNames.Add("$($container.Name): line $($test.StartLine): $($name -replace '[\t\r\n]', ' ')")
                continue
            }
            $lines.Add("$($container.Name)$Separator$name")
        }
    }
    if ($badNames.Count -gt 0) {
        Write-Problem "test names must not hold a tab or a line break, as the list of discovered tests has one test a line:`n$(Format-List $badNames)"
        return 1
    }
    if ($lines.Count -eq 0) {
        Write-Problem 'discovery found no test in the test files'
        return 1
    }

    $duplicates = @($lines | Group-Object -CaseSensitive | Where-Object Count -gt 1 | ForEach-Object { "$($_.Name -replace $Separator, ': ') ($($_.Count) tests)" })
    if ($duplicates.Count -gt 0) {
        Write-Problem ("these full names are shared by more than one test; the check matches the result file's tests to the discovered ones by name, so each needs a name of its own (a data-driven test can name its data, e.g. 'reads <Name>' or 'item <_>'):`n" + (Format-List $duplicates))
        return 1
    }

    $sorted = [string[]] $lines.ToArray()
    [Array]::Sort($sorted, [StringComparer]::Ordinal)
    [IO.File]::WriteAllLines($DiscoveredPath, $sorted)
    return 0
}

function Invoke-Run {
    # A result file from an earlier run must not stand in for this one.
    Remove-Item -LiteralPath $ResultPath -Force -ErrorAction Ignore
    Import-Pester
    # Detailed lists every test as it ends, so a run that stops short shows
    # the last test that finished.
    $configuration = New-Configuration -Verbosity 'Detailed'
    $configuration.TestResult.Enabled = $true
    $configuration.TestResult.OutputFormat = 'JUnitXml'
    $configuration.TestResult.OutputPath = $ResultPath
    # Not Run.Exit: it exits with the number of failed tests, and 256
    # failures would be status 0.
    $result = Invoke-PesterPlain $configuration
    if ($result.Result -eq 'Passed') { return 0 }
    return 1
}

function Invoke-Check {
    if (-not (Test-Path -LiteralPath $DiscoveredPath -PathType Leaf)) {
        Write-Problem "no list of discovered tests ($DiscoveredPath)"
        return 1
    }
    $discovered = @([IO.File]::ReadAllLines($DiscoveredPath) | Where-Object { $_ -ne '' })
    if ($discovered.Count -eq 0) {
        Write-Problem "the list of discovered tests is empty ($DiscoveredPath)"
        return 1
    }
    if (-not (Test-Path -LiteralPath $ResultPath -PathType Leaf)) {
        Write-Problem 'no result file: the run ended before Pester wrote it'
        return 1
    }
    # Pester writes the file in one piece after the last test; a file cut
    # short does not parse.
    $document = [Xml.XmlDocument]::new()
    try {
        $document.Load($ResultPath)
    }
    catch {
        Write-Problem "the result file is incomplete or not XML: $($_.Exception.InnerException.Message ?? $_.Exception.Message)"
        return 1
    }
    $root = $document.DocumentElement
    if ($root.LocalName -ne 'testsuites') {
        Write-Problem "the result file is not Pester's JUnitXml: its root is <$($root.LocalName)>"
        return 1
    }

    $expected = [Collections.Generic.HashSet[string]]::new([string[]] $discovered, [StringComparer]::Ordinal)
    $seen = [Collections.Generic.Dictionary[string, int]]::new([StringComparer]::Ordinal)
    $notPassed = [Collections.Generic.List[string]]::new()
    # Every <testcase>, wherever it stands, so that none escapes the comparison.
    foreach ($case in $root.SelectNodes('//testcase')) {
        $key = $case.GetAttribute('classname') + $Separator + $case.GetAttribute('name')
        $seen[$key] = 1 + ($seen.ContainsKey($key) ? $seen[$key] : 0)
        $status = $case.GetAttribute('status')
        $outcome = @($case.ChildNodes | Where-Object { $_.LocalName -in 'failure', 'error', 'skipped' } | ForEach-Object LocalName)
        if ($status -ne 'Passed' -or $outcome.Count -gt 0) {
            $message = @($case.SelectNodes('failure/@message|error/@message|skipped/@message') | ForEach-Object Value | Where-Object { $_ }) | Select-Object -First 1
            $notPassed.Add("$($key -replace $Separator, ': '): $status$(if ($message) { " ($message)" })")
        }
    }
    $missing = @($discovered | Where-Object { -not $seen.ContainsKey($_) } | ForEach-Object { $_ -replace $Separator, ': ' })
    $extra = @($seen.Keys | Where-Object { -not $expected.Contains($_) } | Sort-Object | ForEach-Object { $_ -replace $Separator, ': ' })
    $twice = @($seen.GetEnumerator() | Where-Object Value -gt 1 | ForEach-Object { "$($_.Key -replace $Separator, ': ') ($($_.Value) times)" })

    $problems = 0
    if ($notPassed.Count -gt 0) { Write-Problem "these tests did not pass:`n$(Format-List $notPassed)"; $problems++ }
    if ($missing.Count -gt 0) { Write-Problem "these discovered tests are not in the result file:`n$(Format-List $missing)"; $problems++ }
    if ($extra.Count -gt 0) { Write-Problem "the result file holds tests that discovery did not find:`n$(Format-List $extra)"; $problems++ }
    if ($twice.Count -gt 0) { Write-Problem "the result file holds these tests more than once:`n$(Format-List $twice)"; $problems++ }
    # A BeforeAll or AfterAll that failed, or a file that failed in the run
    # and not in discovery, shows only here: Pester counts such failures as
    # errors of the whole run.
    $errors = 0
    if (-not [int]::TryParse($root.GetAttribute('errors'), [ref] $errors) -or $errors -ne 0) {
        Write-Problem "the result file counts $($root.GetAttribute('errors')) failed blocks or files (a BeforeAll or AfterAll that threw, or a file that failed in the run)"
        $problems++
    }
    if ($problems -gt 0) { return 1 }
    [Console]::Out.WriteLine($discovered.Count)
    return 0
}

try {
    $status = switch ($Step) {
        'discover' { Invoke-Discover }
        'run' { Invoke-Run }
        'check' { Invoke-Check }
    }
    # The step's status is the last thing its function returns; anything
    # else is a fault here, never a pass.
    $last = @($status)[-1]
    if ($last -isnot [int]) { throw "the step returned no status" }
    exit $last
}
catch {
    Write-Problem "the $Step step failed: $($_.Exception.Message)"
    exit 1
}
