// Stage 4: removing the product's packages from the driver store.
#pragma once

// Captures the "pnputil -e" listing, reports each matching record (its
// package file name first, when it has one), then runs "pnputil -d <name>"
// for every name and reports each command line and status after the tool
// ran. Writes nothing when the utility cannot be started or nothing matches.
void CleanDriverStore();
