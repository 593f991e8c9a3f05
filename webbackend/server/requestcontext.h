#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

// One request as the interceptor and the endpoints see it, with the answer being built.
class RequestContext {
public:
    RequestContext(const httplib::Request& request, httplib::Response& response,
                   const httplib::ContentReader* reader);

    const httplib::Request& request() const { return m_request; }
    httplib::Response& response() { return m_response; }
    const std::string& method() const { return m_request.method; }
    // Percent-decoded, without the query: what routing and authorization both use.
    const std::string& path() const { return m_request.path; }
    // The request target as received, query included.
    const std::string& target() const { return m_request.target; }
    // A header's value, empty when absent; names match in any case.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const { return m_request.has_header(name); }
    // The peer's numeric address, an IPv4-mapped IPv6 peer as its IPv4 text.
    std::optional<std::string> peerAddress() const;
    std::string localAddress() const;

    // Values the interceptor hands to the endpoint ("username", "authlevel").
    std::map<std::string, std::string>& bundle() { return m_bundle; }
    std::optional<std::string> bundleValue(const std::string& key) const;

    // The body in pieces as it arrives; the receiver's false ends the read. False when the
    // read ended early or there is no body to read (not a POST).
    bool readBody(const std::function<bool(const char*, std::size_t)>& receiver);
    // The parts of a multipart body, each header then its data in pieces.
    bool readMultipart(const std::function<bool(const httplib::MultipartFormData&)>& header,
                       const std::function<bool(const char*, std::size_t)>& content);
    // The whole body; longer than limit is 413.
    std::string body(std::size_t limit);
    bool bodyConsumed() const { return m_bodyRead || !m_reader; }
    bool bodyComplete() const { return m_bodyComplete; }

    // A text answer carries no Content-Type.
    void answerText(int status, const std::string& text);
    void answerJson(int status, const std::string& json);
    // A body of known size pulled piece by piece: read fills the buffer, 0 or less ends it.
    void answerStream(int status, const std::string& contentType, std::size_t size,
                      std::function<long(char*, std::size_t)> read);
    void setHeader(const std::string& name, const std::string& value);

private:
    const httplib::Request& m_request;
    httplib::Response& m_response;
    const httplib::ContentReader* m_reader;
    std::map<std::string, std::string> m_bundle;
    bool m_bodyRead = false;
    bool m_bodyComplete = false;
};

// The peer text as the backend uses it.
std::string normalizePeerAddress(const std::string& address);
