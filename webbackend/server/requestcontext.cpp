#include "requestcontext.h"

#include "httperror.h"

RequestContext::RequestContext(const httplib::Request& request, httplib::Response& response,
                               const httplib::ContentReader* reader)
    : m_request(request)
    , m_response(response)
    , m_reader(reader)
{}

std::string RequestContext::header(const std::string& name) const
{
    return m_request.get_header_value(name);
}

std::string normalizePeerAddress(const std::string& address)
{
    static const std::string mapped = "::ffff:";
    if (address.size() > mapped.size() && address.compare(0, mapped.size(), mapped) == 0 &&
        address.find('.') != std::string::npos)
        return address.substr(mapped.size());
    return address;
}

std::optional<std::string> RequestContext::peerAddress() const
{
    if (m_request.remote_addr.empty())
        return std::nullopt;
    return normalizePeerAddress(m_request.remote_addr);
}

std::string RequestContext::localAddress() const
{
    return normalizePeerAddress(m_request.local_addr);
}

std::optional<std::string> RequestContext::bundleValue(const std::string& key) const
{
    const auto found = m_bundle.find(key);
    if (found == m_bundle.end())
        return std::nullopt;
    return found->second;
}

bool RequestContext::readBody(const std::function<bool(const char*, std::size_t)>& receiver)
{
    if (!m_reader || m_bodyRead)
        return false;
    m_bodyRead = true;
    // Without either header a request has no body; the library would read until the
    // connection ends.
    if (!hasHeader("Content-Length") &&
        header("Transfer-Encoding").find("chunked") == std::string::npos) {
        m_bodyComplete = true;
        return true;
    }
    if (m_request.is_multipart_form_data()) {
        // The library parses such a body only into parts: the parts' data, every part taken.
        m_bodyComplete = (*m_reader)(
            [](const httplib::MultipartFormData&) { return true; },
            [&](const char* data, std::size_t length) { return receiver(data, length); });
        return m_bodyComplete;
    }
    m_bodyComplete =
        (*m_reader)([&](const char* data, std::size_t length) { return receiver(data, length); });
    return m_bodyComplete;
}

bool RequestContext::readMultipart(
    const std::function<bool(const httplib::MultipartFormData&)>& header,
    const std::function<bool(const char*, std::size_t)>& content)
{
    if (!m_reader || m_bodyRead || !m_request.is_multipart_form_data())
        return false;
    m_bodyRead = true;
    m_bodyComplete =
        (*m_reader)([&](const httplib::MultipartFormData& part) { return header(part); },
                    [&](const char* data, std::size_t length) { return content(data, length); });
    return m_bodyComplete;
}

std::string RequestContext::body(std::size_t limit)
{
    std::string text;
    bool tooLarge = false;
    readBody([&](const char* data, std::size_t length) {
        if (text.size() + length > limit) {
            tooLarge = true;
            return false;
        }
        text.append(data, length);
        return true;
    });
    if (tooLarge)
        throw HttpError(413, "Request body is too large");
    return text;
}

void RequestContext::answerText(int status, const std::string& text)
{
    m_response.status = status;
    // The empty type is taken out before the answer is written.
    m_response.set_content(text, "");
}

void RequestContext::answerJson(int status, const std::string& json)
{
    m_response.status = status;
    m_response.set_content(json, "application/json");
}

void RequestContext::answerStream(int status, const std::string& contentType, std::size_t size,
                                  std::function<long(char*, std::size_t)> read)
{
    m_response.status = status;
    m_response.set_content_provider(
        size, contentType,
        [read = std::move(read)](std::size_t, std::size_t length, httplib::DataSink& sink) {
            char buffer[16 * 1024];
            const long got = read(buffer, std::min(length, sizeof buffer));
            return got > 0 && sink.write(buffer, static_cast<std::size_t>(got));
        });
}

void RequestContext::setHeader(const std::string& name, const std::string& value)
{
    m_response.set_header(name, value);
}
