// Test helper: a TLS test program's certificate for its whole run. Before
// the first test the library starts, a certificate "CN=<name>, O=Hearthkit
// Tests" is made in the store (hk_tlscert.h) and loaded by the TLS layer;
// after the last test both are freed.
//
//   HkTlsCertEnv *const sEnv = hkAddTlsCertEnv("hk-mytls-test");
//   ... sEnv->tls is the loaded certificate.
#pragma once

#include <string>

#include "hk_test.h"
#include "hk_tlscert.h"
#include "tlssession.h"

extern "C" void hearthkitDoAutoRuns(void);

struct HkTlsCertEnv : testing::Environment {
	std::string name;
	HkTestCertificate *cert = nullptr;
	TlsCertificate *tls = nullptr;
	explicit HkTlsCertEnv(const char *certName) : name(certName) {}
	void SetUp() override
	{
		hearthkitDoAutoRuns();
		cert = new HkTestCertificate(("CN=" + name + ", O=Hearthkit Tests").c_str());
		ASSERT_TRUE(cert->ok());
		tls = tlsLoadCertificate(name.c_str());
		ASSERT_NE(tls, nullptr);
	}
	void TearDown() override
	{
		tlsFreeCertificate(tls);
		delete cert;
	}
};

inline HkTlsCertEnv *hkAddTlsCertEnv(const char *name)
{
	HkTlsCertEnv *env = new HkTlsCertEnv(name);
	testing::AddGlobalTestEnvironment(env);
	return env;
}
