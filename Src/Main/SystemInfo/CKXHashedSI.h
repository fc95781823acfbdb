#pragma once
// Stable identities of the user, the product and the machine: SHA-256 digests of platform facts in hex.

#include <optional>
#include <string>
#include <vector>

#include "Platform/CKXPlatformIdentity.h"

// Only the digests leave this class, never the names, serial or addresses. Each identity is 64 upper-case
// hexadecimal digits. The facts are hashed in the form the receiving side expects: names and the serial as
// Mac Roman bytes, addresses as their six raw bytes. Safe to call from any thread.
class CKXHashedSI
{
public:
    // One Ethernet hardware address in transmission order.
    struct _MACADDR
    {
        unsigned char m_bytes[6];
    };

    CKXHashedSI() = delete;

    // out is cleared, then receives the digest of exactly length bytes (0 gives the digest of empty input).
    static void SHA256Hash(unsigned char const* data, int length, std::wstring& out);

    // The full name, "_" and the short name of the current account (each left out when missing).
    static std::wstring QueryHashedUserName();
    // The same 64 "0" on every machine: this platform has no product identity.
    static std::wstring QueryHashedProductID();
    // The machine's serial number, else its machine id; when neither can be read, the last identity this
    // process computed, or "" before the first success.
    static std::wstring QueryHashedSysVolumeInfo();
    // Appends the permanent address of every hardware Ethernet interface, in interface-index order.
    static void GetMACAddress(std::vector<_MACADDR>& addresses);
    // Appends the identity of each address of GetMACAddress, in its order.
    static void QueryHashedMACAddress(std::vector<std::wstring>& identities);

    // The rules applied to the raw facts of CKXPlatformIdentity; the queries above use them.

    // The bytes hashed for the user: full name (gecos up to its first comma) and "_" when it converts to Mac
    // Roman in at most 259 bytes, then the short name under the same condition.
    static std::string UserNameInput(std::optional<std::string> const& shortName,
                                     std::optional<std::string> const& gecos);
    // The bytes hashed for the machine: the serial when it is a real one, else the machine id; nullopt when
    // neither is usable.
    static std::optional<std::string> MachineInput(std::optional<std::string> const& productSerial,
                                                   std::optional<std::string> const& machineId);
    // Type 1, backed by a device, a permanent non-zero address; sorted by interface index, equal ones kept.
    static std::vector<_MACADDR> EthernetAddresses(std::vector<CKXNetInterfaceRecord> records);
};
