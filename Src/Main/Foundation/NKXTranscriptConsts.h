#pragma once
// Element and attribute names of the transcript files: the wire format the receiving server reads.

namespace NKXConsts
{
inline constexpr char const KX_TRANSCRIPT[] = "transcript";
inline constexpr char const KX_WAYPOINT[] = "waypoint";
inline constexpr char const KX_STATE[] = "state";
inline constexpr char const KX_ATTRIBUTE[] = "attrib";
inline constexpr char const KX_ID[] = "id";
inline constexpr char const KX_UNREG_NAME[] = "unreg_name";
inline constexpr char const KX_TIME[] = "time";
inline constexpr char const KX_GUID[] = "guid";
inline constexpr char const KX_SESSION[] = "session";

// The session header.
inline constexpr char const KX_HEADER[] = "header";
inline constexpr char const KX_CLIENT[] = "client";
inline constexpr char const KX_VERSION[] = "version";
inline constexpr char const KX_GMT_OFFSET[] = "gmtoffset";
inline constexpr char const KX_MAPFILES[] = "mapfiles";
inline constexpr char const KX_MAPFILE[] = "mapfile";
inline constexpr char const KX_BASE_PRODUCTS_MAP_FILES[] = "base_products_map_files";
inline constexpr char const KX_USER[] = "user";
inline constexpr char const KX_MACHINE[] = "machine";
inline constexpr char const KX_PRODUCT[] = "product";
inline constexpr char const KX_ERRORS[] = "errors";
inline constexpr char const KX_ERROR[] = "error";
inline constexpr char const KX_MESSAGE[] = "message";
inline constexpr char const KX_PARTICIPATION_STATUS[] = "participation-status";
inline constexpr char const KX_VALUE[] = "value";
inline constexpr char const KX_RUNTIME_LOCALE[] = "runtime_locale";
inline constexpr char const KX_RUNTIME_LICENSE[] = "runtime_license";
inline constexpr char const KX_PRODUCT_KEY[] = "product_key";
inline constexpr char const KX_FEATURE_NAME[] = "feature_name";
inline constexpr char const KX_FEATURE_VERSION[] = "feature_version";
inline constexpr char const KX_SERIAL_NUM[] = "serial_num";
inline constexpr char const KX_LICENSE_BEHAVIOR[] = "license_behavior";
inline constexpr char const KX_LICENSE_USAGE[] = "license_usage";
inline constexpr char const KX_LICENSE_EXPIRATION[] = "license_expiration";
inline constexpr char const KX_RUNTIME_PRODUCT_INFO_STACK[] = "runtime_product_info_stack";
inline constexpr char const KX_RUNTIME_PRODUCT_INFO[] = "runtime_product_info";
inline constexpr char const KX_ORDER[] = "order";
inline constexpr char const KX_TIMESTAMP[] = "timestamp";
} // namespace NKXConsts

namespace NKXConsts
{
// File names in the transcript folder, which the sampler reads back: the session GUID + "-H.kxt" for the session
// header, + "-" + running number (+ "C" when it holds a crash) + ".kxt" for numbered transcripts, and the GUID of
// an earlier session + "-XC.kxt" for its unexpected-close report.
inline constexpr wchar_t const KX_HEADER_FILE_SUFFIX[] = L"-H.kxt";
inline constexpr wchar_t const KX_NUMBER_SEPARATOR[] = L"-";
inline constexpr wchar_t const KX_CRASH_FILE_MARK[] = L"C";
inline constexpr wchar_t const KX_TRANSCRIPT_FILE_EXTENSION[] = L".kxt";
inline constexpr wchar_t const KX_XC_FILE_SUFFIX[] = L"-XC.kxt";
} // namespace NKXConsts
