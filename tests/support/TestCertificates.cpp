/*
 * Builds self-signed P-256 EC certificates for TLS tests and writes each one as PEM under gtest's
 * temp directory. MakeSelfSignedCertificate fills a TestCertificate whose smart pointers own the
 * key and the certificate, and its destructor deletes the PEM file. WriteKeyFile writes a key
 * separately for servers that load keys from files.
 */
#include "support/TestCertificates.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace kv::test {

TestCertificate::~TestCertificate()
{
    // A certificate that threw before its path was set has no file to remove.
    if (!pemPath.empty())
        std::remove(pemPath.c_str());
}

std::unique_ptr<TestCertificate> MakeSelfSignedCertificate(const std::string& subjectAltName)
{
    // Shared by all calls, so serial numbers and file names differ between certificates made in
    // one process.
    static std::atomic<int> counter{0};
    auto made = std::make_unique<TestCertificate>();
    made->key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    made->cert.reset(X509_new());
    X509* cert = made->cert.get();
    if (!made->key || !cert)
        throw std::runtime_error("key");

    // Version value 2 means X.509 v3, which the extensions added below require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1 + counter);
    // Valid from one hour in the past to one day ahead, so small clock differences do not reject
    // it.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, made->key.get());
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Kickvane test"), -1,
                               -1, 0);
    // Issuer equals subject: the certificate signs itself.
    X509_set_issuer_name(cert, name);

    X509V3_CTX context;
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    // Adds the subject alternative name a client checks against the host. It also marks the
    // certificate as a CA so it can serve as its own trust anchor.
    for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, subjectAltName},
                                     std::pair{NID_basic_constraints, std::string("critical,CA:TRUE")}}) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
        if (extension == nullptr)
            throw std::runtime_error("extension");
        X509_add_ext(cert, extension, -1);
        X509_EXTENSION_free(extension);
    }
    if (X509_sign(cert, made->key.get(), EVP_sha256()) == 0)
        throw std::runtime_error("sign");

    // The process id and the counter keep file names apart across parallel test processes and
    // within one. The increment here also moves the next certificate's serial number on.
    made->pemPath = ::testing::TempDir() + "kickvane-test-ca-" + std::to_string(::getpid()) + "-"
                    + std::to_string(counter++) + ".pem";
    FILE* file = std::fopen(made->pemPath.c_str(), "w");
    if (file == nullptr)
        throw std::runtime_error("pem file");
    PEM_write_X509(file, cert);
    std::fclose(file);
    return made;
}

std::string WriteKeyFile(EVP_PKEY* key, const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "w");
    PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(file);
    return path;
}

} // namespace kv::test
