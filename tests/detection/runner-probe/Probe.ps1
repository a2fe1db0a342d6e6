# A Pester test file whose second test ends the way the environment variable
# KESTROVAN_PESTER_PROBE says. The ctest entries pester_probe_* run it
# through run-pester.sh: only "pass" may pass. Its name does not end in
# .Tests.ps1, so that no run over a directory of tests ever takes it.
#
#   pass          every test passes
#   fail          the second test fails an assertion
#   exit          the second test ends the process with status 0
#   crash         the second test brings the process down
#   skip          the second test is skipped
#   inconclusive  the second test is set inconclusive
#   throw         discovery throws
#   afterall      every test passes, then AfterAll throws

$mode = if ($env:KESTROVAN_PESTER_PROBE) { $env:KESTROVAN_PESTER_PROBE } else { 'pass' }

# Names built from -ForEach data and from a BeforeAll variable, which Pester
# knows only as the tests run: a valid file passes whatever its names.
Describe 'Runner <Kind>' -ForEach @(@{ Kind = 'probe'; Mode = $mode }) {
    BeforeAll { $Expected = 'the value' }

    It 'first' { $true | Should -BeTrue }

    It 'second ends as the mode says' -Skip:($Mode -eq 'skip') {
        switch ($Mode) {
            'fail' { 1 | Should -Be 2 }
            'exit' { [Environment]::Exit(0) }
            'crash' { [Environment]::FailFast('the Pester runner probe crashes on purpose') }
            'inconclusive' { Set-ItResult -Inconclusive -Because 'the probe says so' }
        }
    }

    It 'finds <Expected>' { $Expected | Should -Be 'the value' }

    Context 'context <Item>' -ForEach @(@{ Item = 'a' }, @{ Item = 'b' }) {
        It 'third, <Name> in <Item>' -ForEach @(@{ Name = 'x' }, @{ Name = 'y' }) { $Name | Should -BeIn 'x', 'y' }
    }

    It 'fourth, <_>' -ForEach 1, 2 { $_ | Should -BeIn 1, 2 }

    if ($Mode -eq 'throw') { throw 'the probe throws during discovery' }
    if ($Mode -eq 'afterall') { AfterAll { throw 'the probe throws after its tests' } }
}
