# A Pester test file that does not parse: the block below is never closed.
# run-pester.sh must fail on it even beside a file that passes (the ctest
# entry pester_probe_unparsable).
Describe 'Unparsable probe' {
    It 'is never discovered' {
        $true | Should -BeTrue
