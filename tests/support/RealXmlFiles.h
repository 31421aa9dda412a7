#pragma once

// The XML backups real phones and apps wrote, in shared/realdata/xml: every
// test of them reads them all.
inline const char* const kRealXmlFiles[] = {
    "devadvance_corrupt_attachments.xml",
    "devadvance_empty.xml",
    "devadvance_sample_mms.xml",
    "devadvance_sample_small.xml",
    "devadvance_sms_and_mms.xml",
    "devadvance_sms_small.xml",
    "fkleon_emptySms.xml",
    "fkleon_invalidSms.xml",
    "fkleon_invalidSms2.xml",
    "fkleon_sms-and-mms.xml",
    "fkleon_sms-dupes.xml",
    "fkleon_sms-non-dupes-2.xml",
    "fkleon_sms-non-dupes.xml",
    "frodeto_test-smses_e534e1c.xml",
};
