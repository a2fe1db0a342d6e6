// Stage 1: finding the printer queues that use the product's driver, from
// the print spooler's own data in the registry.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

// Names of the selected queues, in registry enumeration order.
using PrinterQueueList = std::vector<std::string>;

// Driver names that the selected queues use. A queue is selected only when
// its driver is TargetDriverName, so the set holds that one name or none.
using FoundDriverSet = std::set<std::string>;

inline constexpr const char* PrintersKeyPath = R"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\Print\Printers)";
inline constexpr const char* DriverValueName = "Printer Driver";
inline constexpr std::string_view TargetDriverName = "Kestrovan RX3617LQ PCL";

// Room for any key name in any ANSI code page: a name has at most 255 UTF-16
// units, and one unit takes at most 3 bytes (UTF-8 as ANSI code page; the
// double-byte code pages take 2).
inline constexpr unsigned long KeyNameCapacity = 255 * 3 + 1;

// Bytes for one "Printer Driver" value, terminator included: values of up to
// 49 bytes are read, and a longer one fails the read, so its queue is passed
// over. That includes a value of the target driver's name, a NUL and more
// bytes than fit after it: Windows reads a string up to its first NUL, so the
// queue does use the target driver, and the detection script reports it as
// left.
inline constexpr unsigned long RegistryValueCapacity = 50;

// Appends every queue under HKLM\<PrintersKeyPath> whose "Printer Driver"
// value equals TargetDriverName exactly (bytes, case-sensitive) to `queues`
// and inserts that driver name into `drivers`. Reads the registry only; a key
// or value that cannot be read is passed over without a message.
void FindTargetPrinters(PrinterQueueList& queues, FoundDriverSet& drivers);
