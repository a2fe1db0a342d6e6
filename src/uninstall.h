// Run control: the four stages in their fixed order.
#pragma once

// Scans the printer queues, deletes the product's queues, then its driver,
// then its packages in the driver store. Always returns 0: tool failures show
// only in the report.
int RunUninstall();
