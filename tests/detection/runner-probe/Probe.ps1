# A Pester test file whose second test ends the way the environment variable
# KESTROVAN_PESTER_PROBE says, for run-pester-test.sh to show that run-pester.sh
# passes only a complete, passing run. Its name does not end in .Tests.ps1,
# so that no run over a directory of tests ever takes it.
#
#   pass          every test passes
#   fail          the second test fails an assertion
#   exit          the second test ends the process with status 0
#   crash         the second test brings the process down
#   skip          the second test is skipped
#   inconclusive  the second test is set inconclusive
#   duplicate     a second test named "first"
#   throw         discovery throws
#   afterall      every test passes, then AfterAll throws
#   extra         a test that only the run finds, not discovery
#   missing       a test that only discovery finds, not the run
#
# For extra and missing, KESTROVAN_PESTER_PROBE_STATE names a directory in
# which the first discovery (run-pester.sh's own) leaves a mark; the run,
# which discovers the file again, finds it.

$mode = if ($env:KESTROVAN_PESTER_PROBE) { $env:KESTROVAN_PESTER_PROBE } else { 'pass' }
$discoveredBefore = $false
if ($mode -in 'extra', 'missing') {
    if (-not $env:KESTROVAN_PESTER_PROBE_STATE) { throw "the $mode probe needs KESTROVAN_PESTER_PROBE_STATE" }
    $mark = Join-Path $env:KESTROVAN_PESTER_PROBE_STATE 'discovered'
    $discoveredBefore = Test-Path -LiteralPath $mark
    if (-not $discoveredBefore) { New-Item -ItemType File -Path $mark | Out-Null }
}

# The names use -ForEach data on blocks and tests alike, so that the names
# that discovery lists must be expanded as the run expands them. They do not
# depend on the mode: a passing run's result file would fit an early exit's
# list of tests, were it left lying about.
Describe 'Runner <Kind>' -ForEach @(@{ Kind = 'probe'; Mode = $mode }) {
    It 'first' { $true | Should -BeTrue }

    It 'second ends as the mode says' -Skip:($Mode -eq 'skip') {
        switch ($Mode) {
            'fail' { 1 | Should -Be 2 }
            'exit' { [Environment]::Exit(0) }
            'crash' { [Environment]::FailFast('the Pester runner probe crashes on purpose') }
            'inconclusive' { Set-ItResult -Inconclusive -Because 'the probe says so' }
        }
    }

    Context 'context <Item>' -ForEach @(@{ Item = 'a' }, @{ Item = 'b' }) {
        It 'third, <Name> in <Item>' -ForEach @(@{ Name = 'x' }, @{ Name = 'y' }) { $Name | Should -BeIn 'x', 'y' }
    }

    It 'fourth, <_>' -ForEach 1, 2 { $_ | Should -BeIn 1, 2 }

    if ($Mode -eq 'duplicate') { It 'first' { $true | Should -BeTrue } }
    if ($Mode -eq 'throw') { throw 'the probe throws during discovery' }
    if ($Mode -eq 'afterall') { AfterAll { throw 'the probe throws after its tests' } }
    if ($Mode -eq 'extra' -and $discoveredBefore) { It 'only in the run' { $true | Should -BeTrue } }
    if ($Mode -eq 'missing' -and -not $discoveredBefore) { It 'only in discovery' { $true | Should -BeTrue } }
}
