#pragma once

#include "kest/base/TJsonMap.h"
#include "kest/schema/Object.h"
#include "kest/schema/fragment/ServiceProtocol.h"

#include <cstdint>
#include <string>

namespace kest {
namespace schema {

// A network service of the host: type, host and path, timing, protocols with
// their ports, and the login. All its data sit in the meta part.
//
// The login password is held and written in clear text, as the host sends it;
// a log line that prints a service document must go through LogText.
class KEST_API Service : public Object {
public:
    class KEST_API Meta : public Object::Meta {
    public:
        typedef base::TJsonMap<fragment::ServiceProtocol> Protocol;

        class KEST_API Credentials : public base::JsonSchema {
        public:
            Credentials();
            KEST_JSON_SCHEMA_COPY(Credentials)
            KEST_SCHEMA_MEMBERS(base::JsonSchema)

            const std::string* getUser() const { return _user.get(); }
            bool hasUser() const { return _user.has(); }
            void setUser(const std::string& user) { _user.set(user); }
            void clearUser() { _user.clear(); }

            const std::string* getPassword() const { return _password.get(); }
            bool hasPassword() const { return _password.has(); }
            void setPassword(const std::string& password) { _password.set(password); }
            void clearPassword() { _password.clear(); }

            // Copies only what the other holds; a member absent there stays.
            Credentials& assign(const base::JsonSchema& other) override;
            bool equals(const base::JsonSchema& other) const override;
            void toJson(json::Value& target) const override;
            bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

        private:
            base::Owned<std::string> _user;
            base::Owned<std::string> _password;
        };

        static const std::string str_serviceType;
        static const std::string str_path;
        static const std::string str_retryTime;

        Meta();
        KEST_SCHEMA_META
        KEST_SCHEMA_MEMBERS(Object::Meta)

        const std::string* getServiceType() const { return _serviceType.get(); }
        bool hasServiceType() const { return _serviceType.has(); }
        void setServiceType(const std::string& text) { _serviceType.set(text); }
        void clearServiceType() { _serviceType.clear(); }

        const std::string* getHost() const { return _host.get(); }
        bool hasHost() const { return _host.has(); }
        void setHost(const std::string& text) { _host.set(text); }
        void clearHost() { _host.clear(); }

        const std::string* getPath() const { return _path.get(); }
        bool hasPath() const { return _path.has(); }
        void setPath(const std::string& text) { _path.set(text); }
        void clearPath() { _path.clear(); }

        unsigned int getAggregationTime() const { return _aggregationTime.get(); }
        bool hasAggregationTime() const { return _aggregationTime.has(); }
        void setAggregationTime(unsigned int value) { _aggregationTime.set(value); }
        void clearAggregationTime() { _aggregationTime.clear(); }

        unsigned int getRetryCount() const { return _retryCount.get(); }
        bool hasRetryCount() const { return _retryCount.has(); }
        void setRetryCount(unsigned int value) { _retryCount.set(value); }
        void clearRetryCount() { _retryCount.clear(); }

        unsigned int getRetryTime() const { return _retryTime.get(); }
        bool hasRetryTime() const { return _retryTime.has(); }
        void setRetryTime(unsigned int value) { _retryTime.set(value); }
        void clearRetryTime() { _retryTime.clear(); }

        unsigned int getTimeout() const { return _timeout.get(); }
        bool hasTimeout() const { return _timeout.has(); }
        void setTimeout(unsigned int value) { _timeout.set(value); }
        void clearTimeout() { _timeout.clear(); }

        Protocol& getProtocol() { return _protocol; }
        const Protocol& getProtocol() const { return _protocol; }

        Credentials* getCredentials() { return _credentials.get(); }
        const Credentials* getCredentials() const { return _credentials.get(); }
        // Takes ownership; the previous credentials are deleted.
        void setCredentials(Credentials* credentials) { _credentials.reset(credentials); }
        bool hasCredentials() const { return _credentials.has(); }
        void clearCredentials() { _credentials.clear(); }

        Meta& assign(const base::JsonSchema& other) override;
        // Protocols and credentials take no part in the comparison.
        bool equals(const base::JsonSchema& other) const override;
        void toJson(json::Value& target) const override;
        // Every service member is strict: a wrong JSON kind fails the read
        // without a fault text.
        bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

    private:
        base::Owned<std::string> _serviceType;
        base::Owned<std::string> _host;
        base::Owned<std::string> _path;
        base::Opt<uint32_t> _aggregationTime;
        base::Opt<uint32_t> _retryCount;
        base::Opt<uint32_t> _retryTime;
        base::Opt<uint32_t> _timeout;
        Protocol _protocol;
        base::Owned<Credentials> _credentials;
    };

    Service();
    KEST_SCHEMA_PLAIN_DOCUMENT(Service)
    // Also requires the other to be a service document.
    bool equals(const base::JsonSchema& other) const override { return equalsSameClass<Service>(other); }
};

} // namespace schema
} // namespace kest
