# A Pester test file that does not parse: the block below is never closed.
# run-pester.sh must fail on it, naming it, even beside a file that passes.
Describe 'Unparsable probe' {
    It 'is never discovered' {
        $true | Should -BeTrue
