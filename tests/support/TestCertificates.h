#pragma once

#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

// Linux only: OpenSSL is a library of the Linux build.
namespace kv::test {

// A self-signed certificate made at run time, with its key and a PEM file of the certificate.
struct TestCertificate
{
    std::unique_ptr<X509, void (*)(X509*)> cert{nullptr, X509_free};
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key{nullptr, EVP_PKEY_free};
    std::string pemPath;

    ~TestCertificate();
};

// `subjectAltName` in OpenSSL's notation, e.g. "IP:127.0.0.1".
std::unique_ptr<TestCertificate> MakeSelfSignedCertificate(const std::string& subjectAltName);

// Writes the private key as PEM to `path`, for a server that reads its key from a file; returns the path.
std::string WriteKeyFile(EVP_PKEY* key, const std::string& path);

} // namespace kv::test
