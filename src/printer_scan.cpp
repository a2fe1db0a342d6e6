#include "printer_scan.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

namespace {

struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// The queue's "Printer Driver" value up to its first NUL, read by full path
// from HKEY_LOCAL_MACHINE. RRF_RT_REG_SZ without RRF_NOEXPAND takes REG_SZ as
// it is and REG_EXPAND_SZ with its environment variables expanded; any other
// type, and a value too long for the buffer, fails the read.
std::optional<std::string> ReadDriverName(const std::string& queueName) {
    const std::string path = std::string(PrintersKeyPath) + '\\' + queueName;
    std::array<char, RegistryValueCapacity> value{};
    DWORD size = RegistryValueCapacity;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, path.c_str(), DriverValueName, RRF_RT_REG_SZ, nullptr, value.data(), &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return std::string(value.data(), strnlen(value.data(), std::min<DWORD>(size, RegistryValueCapacity)));
}

}  // namespace

void FindTargetPrinters(PrinterQueueList& queues, FoundDriverSet& drivers) {
    const std::set<std::string> targetDrivers{std::string(TargetDriverName)};

    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, PrintersKeyPath, 0, KEY_READ, &opened) != ERROR_SUCCESS) return;
    const UniqueKey printers(opened);

    for (DWORD index = 0;; ++index) {
        std::array<char, KeyNameCapacity> name{};
        DWORD length = KeyNameCapacity;
        const LSTATUS status =
            RegEnumKeyExA(printers.get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_MORE_DATA) continue;  // this entry alone cannot be read
        if (status != ERROR_SUCCESS) break;       // past the last entry, or the key itself failed
        std::string queue(name.data(), length);
        const std::optional<std::string> driver = ReadDriverName(queue);
        if (driver && targetDrivers.contains(*driver)) {
            queues.push_back(std::move(queue));
            drivers.insert(*driver);
        }
    }
}
