# A Linux Pester file written as "Adding a test" in docs/development.md
# says, in a subfolder of its own: the ctest entry pester_probe_subfolder
# checks that detection_script finds and runs it. Its rows are the
# smallest whole check over the fake machine.

BeforeAll {
    # The script's functions (dot-sourced, it runs nothing), then the fake
    # machine and its mocks (FakeMachine.ps1 brings the INF texts of
    # InfFixtures.ps1 with it).
    . (Join-Path $PSScriptRoot '../../../deploy/Test-KestrovanRemoved.ps1')
    . (Join-Path $PSScriptRoot '../FakeMachine.ps1')
}

Describe 'A test file in a subfolder' {
    BeforeEach {
        $script:FakeMachine = New-FakeMachine
        Use-FakeMachine
    }

    It '<Name>' -ForEach @(
        @{ Name = "another maker's package alone: removed"; Package = $false }
        @{ Name = "the product's package: left, naming it"; Package = $true }
    ) {
        if ($Package) { Add-FakeInf $FakeMachine 'oem7.inf' $ProductInf }

        $outcome = Get-DetectionOutcome

        if ($Package) {
            $outcome.Verdict | Should -Be 'Left'
            $outcome.Left | Should -Be 'package oem7.inf (provider Kestrovan, version 286.123.0.0)'
        }
        else {
            $outcome.Verdict | Should -Be 'Removed'
        }
    }
}
