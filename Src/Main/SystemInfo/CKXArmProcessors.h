#pragma once
// Names of ARM processors from the implementer and part numbers the kernel publishes in /proc/cpuinfo.

#include <optional>
#include <string>

// ARM kernels name no processor: they give the implementer's code ("CPU implementer : 0x41") and the part
// number ("CPU part : 0xd08") of the core's main ID register. This is the table of the common ones.
class CKXArmProcessors
{
public:
    // "ARM Cortex-A72" for 0x41/0xd08; nullopt for a pair the table does not know.
    static std::optional<std::string> Name(unsigned long implementer, unsigned long part);
    // The implementer's name alone ("ARM" for 0x41).
    static std::optional<std::string> ImplementerName(unsigned long implementer);
};
