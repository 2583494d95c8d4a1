// Test helper: a self-signed certificate with an exportable 2048-bit RSA key
// in the current user's "MY" store, made at test time (no key is kept in
// the tree) and removed again by the destructor.
//
//   HkTestCertificate cert("CN=hk-example, O=Hearthkit Tests");
//   ASSERT_TRUE(cert.ok());
//   HkTestCertificate soon("CN=hk-soon", -1, 10);   // valid from yesterday for 10 days
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>

#include <string>

struct HkTestCertificate {
	PCCERT_CONTEXT added = nullptr; // the store's copy
	std::string container;

	explicit HkTestCertificate(const char *subject, int startDays = -1, int endDays = 365)
	{
		static LONG counter;
		container = "hk-tls-test-" + std::to_string(GetCurrentProcessId()) + "-" +
			std::to_string(InterlockedIncrement(&counter));
		HCRYPTPROV prov = 0;
		if (!CryptAcquireContextA(&prov, container.c_str(), MS_ENH_RSA_AES_PROV_A, PROV_RSA_AES, CRYPT_NEWKEYSET)) {
			// Left by a run that was killed (process ids come round again).
			CryptAcquireContextA(&prov, container.c_str(), MS_ENH_RSA_AES_PROV_A, PROV_RSA_AES, CRYPT_DELETEKEYSET);
			if (!CryptAcquireContextA(&prov, container.c_str(), MS_ENH_RSA_AES_PROV_A, PROV_RSA_AES,
					CRYPT_NEWKEYSET))
				return;
		}
		HCRYPTKEY key = 0;
		if (!CryptGenKey(prov, AT_KEYEXCHANGE, (2048u << 16) | CRYPT_EXPORTABLE, &key)) {
			CryptReleaseContext(prov, 0);
			return;
		}
		CryptDestroyKey(key);
		BYTE name[512];
		DWORD nameLen = sizeof(name);
		if (!CertStrToNameA(X509_ASN_ENCODING, subject, CERT_X500_NAME_STR, nullptr, name, &nameLen, nullptr)) {
			CryptReleaseContext(prov, 0);
			return;
		}
		CERT_NAME_BLOB blob = {nameLen, name};
		WCHAR wideContainer[64], wideProvider[128];
		MultiByteToWideChar(CP_ACP, 0, container.c_str(), -1, wideContainer, 64);
		MultiByteToWideChar(CP_ACP, 0, MS_ENH_RSA_AES_PROV_A, -1, wideProvider, 128);
		CRYPT_KEY_PROV_INFO info = {wideContainer, wideProvider, PROV_RSA_AES, 0, 0, nullptr, AT_KEYEXCHANGE};
		CRYPT_ALGORITHM_IDENTIFIER alg = {(LPSTR)szOID_RSA_SHA256RSA, {0, nullptr}};
		SYSTEMTIME start = dayFromNow(startDays), end = dayFromNow(endDays);
		PCCERT_CONTEXT made = CertCreateSelfSignCertificate(prov, &blob, 0, &info, &alg, &start, &end, nullptr);
		CryptReleaseContext(prov, 0);
		if (!made)
			return;
		HCERTSTORE my = CertOpenSystemStoreA(0, "MY");
		if (my) {
			// Certificates of the same subject left by a killed run go first.
			PCCERT_CONTEXT old;
			while ((old = CertFindCertificateInStore(my, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_NAME, &blob, nullptr)))
				CertDeleteCertificateFromStore(old);
			// The store is written when it is committed (its contexts keep it
			// open past CertCloseStore).
			CertAddCertificateContextToStore(my, made, CERT_STORE_ADD_REPLACE_EXISTING, &added);
			CertControlStore(my, 0, CERT_STORE_CTRL_COMMIT, nullptr);
			CertCloseStore(my, 0);
		}
		CertFreeCertificateContext(made);
	}
	~HkTestCertificate()
	{
		if (added) {
			HCERTSTORE my = CertDuplicateStore(added->hCertStore);
			CertDeleteCertificateFromStore(added); // frees the context too
			CertControlStore(my, 0, CERT_STORE_CTRL_COMMIT, nullptr);
			CertCloseStore(my, 0);
		}
		HCRYPTPROV prov = 0;
		if (!container.empty())
			CryptAcquireContextA(&prov, container.c_str(), MS_ENH_RSA_AES_PROV_A, PROV_RSA_AES, CRYPT_DELETEKEYSET);
	}
	HkTestCertificate(const HkTestCertificate &) = delete;
	HkTestCertificate &operator=(const HkTestCertificate &) = delete;
	bool ok() const { return added != nullptr; }

	static SYSTEMTIME dayFromNow(int days)
	{
		FILETIME ft;
		GetSystemTimeAsFileTime(&ft);
		ULARGE_INTEGER t;
		t.LowPart = ft.dwLowDateTime;
		t.HighPart = ft.dwHighDateTime;
		t.QuadPart += (ULONGLONG)((LONGLONG)days * 86400LL * 10000000LL);
		ft.dwLowDateTime = t.LowPart;
		ft.dwHighDateTime = t.HighPart;
		SYSTEMTIME st;
		FileTimeToSystemTime(&ft, &st);
		return st;
	}
};
