#pragma once
// The library's one HTTP(S) client: the two-step upload exchange, file downloads and the default opt-in probe.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "Foundation/CKXCaseInsensitiveTraits.h"
#include "Foundation/CKXException.h"
#include "Transfer/CKXCacheList.h"

class TiXmlDocument;

// One object serves one URL for one task (a send pass, a download, a probe) and is used by one thread at a time.
// Every operation runs its transfer synchronously, at most "CommunicationTimeOut" per request, and stops early
// when the library starts shutting down. TLS peers are always verified (CKXPlatformTrust chooses the anchors);
// only http and https URLs are followed. Failures become log lines and result codes: no exception leaves.
//
// Answers are outside input: each is held up to a size limit (a longer one fails the transfer), parsed with
// TinyXML, and written to the log only cut short and with control characters blanked. Of the settings an upload
// answer carries, only the few tunables the server may adjust are stored, and only with a value that the
// setting's type and validator accept.
class CKXSender
{
public:
    // Results of Send.
    static constexpr int SEND_OK = 0;
    static constexpr int SEND_INITIAL_TIMEOUT = 1;
    static constexpr int SEND_UPLOAD_TIMEOUT = 2;
    static constexpr int SEND_NO_HANDLE = 3;
    static constexpr int SEND_NO_SSL = 4;
    static constexpr int SEND_FAILED = 5;
    // Results of Download.
    static constexpr int DOWNLOAD_SAVED = 0;
    static constexpr int DOWNLOAD_NOT_MODIFIED = 1;
    static constexpr int DOWNLOAD_TIMEOUT = 2;
    static constexpr int DOWNLOAD_NO_HANDLE = 4;
    static constexpr int DOWNLOAD_FAILED = 5;

    // The 63-character multipart boundary of the upload.
    static constexpr char const MULTIPART_BOUNDARY[] =
        "-------------------------------ceb3bc13bbea0941a04b2f8226f5d7ea";
    // The most an answer may hold: the exchange's answers are small documents; a download is a white list.
    static constexpr size_t MAX_EXCHANGE_ANSWER = 1024 * 1024;
    static constexpr size_t MAX_DOWNLOAD_ANSWER = 16 * 1024 * 1024;
    // The limit of an answer whose body is not used: nothing is held, whatever its length.
    static constexpr size_t DISCARD_ANSWER = 0;

    // url: UTF-8. The first sender of the process initialises libcurl.
    explicit CKXSender(char const* url);
    // Virtual only so that callers may hold a derived sender by a pointer to this class.
    virtual ~CKXSender();

    CKXSender(CKXSender const&) = delete;
    CKXSender& operator=(CKXSender const&) = delete;

    // Uploads one ZIP payload in the two-step exchange; SEND_* result. Clears the run-time configuration's
    // sending flag when it ends and opens the log when a send-now request asked for it.
    int Send(wchar_t const* zipPath);
    // Fetches the URL and saves the body at path (replaced atomically, so a failed transfer never leaves a part);
    // DOWNLOAD_* result. A 304 answer leaves the file as it was.
    int Download(wchar_t const* path);
    // Whether a GET of the URL is answered with status 200 within three seconds (the probe holds up a dialog).
    bool CheckDefaultOptIn();

    // libcurl's write callback: appends the bytes to the sender's buffer; a count other than size * count (which
    // stops the transfer) once the answer would pass its limit.
    static size_t writeResponse(char* data, size_t size, size_t count, void* sender);

protected:
    // Parses the buffered answer into document; whether its first element is a "response_info".
    virtual bool getResponseInfo(TiXmlDocument* document);

    // The steps that read the server's answers, open to a derived class so that an answer can be fed to them
    // without a transfer: prepareForAnswer, writeResponse, then the parse.
    void prepareForAnswer(size_t limit);
    std::string parseInitialResponse(long status);
    bool parseSecondResponse(long status);

private:
    // The steps of Send; result is set just before the failure it names.
    void exchange(wchar_t const* zipPath, int& result);
    void composeInitialRequest();
    void composeSecondRequest(std::string const& sessionId, wchar_t const* zipPath);
    // Stores the settings of an upload answer that the server may adjust.
    void applyServerSettings(TiXmlDocument const& document);
    // The seconds of a valid sleep date; throws for an invalid one, nullopt for an empty text.
    static std::optional<long long> sleepEndDate(char const* value);
    void advanceLastSendTimestamp();

    // The options every request of this sender shares (easy is a CURL*). The GET requests set the URL right after
    // the error buffer and take their time-out here; the upload sets the URL last and its time-out itself.
    void setCommonOptions(void* easy, bool getRequest);
    // The whole buffer as one text, emptied.
    std::string takeBuffer();
    std::string errorText() const;

    [[noreturn]] static void throwException(wchar_t const* message, CKXException::EKXSeverityLevel severity);
    [[noreturn]] static void throwExceptionEx(wchar_t const* prefix, wchar_t const* detail);
    [[noreturn]] static void throwExceptionEx(wchar_t const* prefix, std::string const& utf8Detail);
    [[noreturn]] static void throwExceptionEx(wchar_t const* prefix, long detail);

    ci_string m_sURL;
    CKXCacheList<2048> m_buffer;
    std::unique_ptr<char[]> m_pErrorBuffer;
    // The answer being received: its limit, the bytes taken so far and whether it passed the limit.
    size_t m_nAnswerLimit = MAX_EXCHANGE_ANSWER;
    size_t m_nAnswerBytes = 0;
    bool m_bAnswerTooLarge = false;
};
