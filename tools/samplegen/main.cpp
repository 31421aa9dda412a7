/*
 * Command-line entry point for the sample generators: the first argument picks which kind of file
 * to write, and the rest are positional numbers that override the defaults of that kind's options
 * struct. Recognised flags shift the arguments by one, so FILE is always args[1] and each count
 * keeps a fixed index, whether or not a flag was given. Each branch fills one options struct and
 * makes one writer call. Any exception from a writer is reported against the target path and
 * turned into a nonzero exit status.
 */
#include "samplegen/IphoneSamples.h"
#include "samplegen/PhoneMmsGenerator.h"
#include "samplegen/SampleGenerator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace {

// Every form string takes the program name, so the eleven trailing arguments must match the eleven
// %s conversions one for one.
int usage(const char* program) {
    std::fprintf(
        stderr,
        "usage: %s FILE [MESSAGES [CONVERSATIONS [SEED]]]\n"
        "       %s --phone FILE [MESSAGES [CONVERSATIONS [SEED]]]\n"
        "       %s --xml FILE [SMS [MMS [CONVERSATIONS [SEED [MAX_ATTACHMENT_BYTES]]]]]\n"
        "       %s --xml-truncated FILE [same as --xml]\n"
        "       %s --xml-of-phone FILE [MESSAGES [CONVERSATIONS [SEED]]]\n"
        "           (the XML backup of what --phone writes with the same numbers)\n"
        "       %s --xml-monthly FOLDER [BACKUPS [MESSAGES_EACH [CONVERSATIONS [SEED [MMS_PERCENT "
        "[MAX_PICTURE_BYTES]]]]]]\n"
        "           (month-01.xml... each repeating half the one before, and all.xml with each once)\n"
        "       %s --xml-pictures FILE [SMS [MMS [PICTURE_BYTES [MAX_PICTURE_BYTES [BASE64_COPY]]]]]\n"
        "       %s --phone-mms FILE [SMS [MMS [CONVERSATIONS [SEED [MAX_PART_BYTES]]]]]\n"
        "           (the part files go to app_parts beside FILE)\n"
        "       %s --iphone5|--iphone10|--iphone16 FILE [MESSAGES [CHATS [SEED [BODY_ONLY_PERCENT "
        "[ATTACHMENTS [MAX_ATTACHMENT_BYTES]]]]]]\n"
        "       %s --iphone-backup FOLDER [same as --iphone16]\n"
        "       %s --iphone-encrypted FOLDER [same as --iphone16]\n"
        "           (password \"sample password\", as many rounds as a phone takes)\n",
        program, program, program, program, program, program, program, program, program, program, program);
    // Status 2 marks bad usage, kept apart from status 1, which main returns when a writer throws.
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return usage(argv[0]);
    const std::string kind = argv[1];
    const bool iphone = kind == "--iphone5" || kind == "--iphone10" || kind == "--iphone16" ||
                        kind == "--iphone-backup" || kind == "--iphone-encrypted";
    // Any of these kinds is a flag that takes the first argument slot; the plain backup form has
    // no flag at all.
    const bool foreign = kind == "--phone" || kind == "--xml" || kind == "--xml-truncated" ||
                         kind == "--xml-of-phone" || kind == "--xml-monthly" || kind == "--xml-pictures" ||
                         kind == "--phone-mms" || iphone;
    // An unknown flag is rejected here, while a first argument without "--" is taken as the FILE
    // of the plain backup form.
    if (!foreign && kind.starts_with("--"))
        return usage(argv[0]);
    // Example: "prog --xml out.xml 500" gives args = argv+1, so args[1] is "out.xml" and args[2]
    // is "500"; "prog out.xml 500" keeps argv, with the same indices.
    char** args = foreign ? argv + 1 : argv; // args[1] is FILE either way
    const int count = foreign ? argc - 1 : argc;
    // Fewer than two means no FILE was given after the optional flag.
    if (count < 2)
        return usage(argv[0]);
    // Missing positions fall back to the struct default. strtoll returns 0 for text that is not a
    // number, so a typo silently becomes zero rather than an error.
    auto number = [&](int index, long long fallback) {
        return count > index ? std::strtoll(args[index], nullptr, 10) : fallback;
    };
    // The fallback of 1 matches the seed default of every options struct used below, so omitting
    // SEED or passing 1 writes the same file.
    auto seed = [&](int index) { return count > index ? std::strtoull(args[index], nullptr, 10) : 1ull; };
    try {
        if (kind == "--xml-monthly") {
            samplegen::MonthlyXmlOptions options;
            options.backups = static_cast<int>(number(2, options.backups));
            options.messagesPerBackup = static_cast<int>(number(3, options.messagesPerBackup));
            options.conversations = static_cast<int>(number(4, options.conversations));
            options.seed = seed(5);
            options.mmsPercent = static_cast<int>(number(6, options.mmsPercent));
            options.maxPictureBytes = static_cast<int>(number(7, options.maxPictureBytes));
            // The count printed is the number of distinct messages, which all.xml holds once each.
            std::printf("%d distinct messages\n", samplegen::writeMonthlyXmlBackups(args[1], options));
        } else if (kind == "--xml-of-phone") {
            samplegen::Options phone;
            phone.messages = static_cast<int>(number(2, phone.messages));
            phone.conversations = static_cast<int>(number(3, phone.conversations));
            phone.seed = seed(4);
            // No MMS, and phoneDates set, so the SMS get the dates writePhoneDatabase gives for
            // the same seed, messages and conversations. The attachment size and truncation keep
            // their defaults.
            samplegen::writeXmlBackup(args[1], {.seed = phone.seed,
                                                .sms = phone.messages,
                                                .mms = 0,
                                                .conversations = phone.conversations,
                                                .phoneDates = true});
        } else if (kind == "--xml-pictures") {
            samplegen::XmlPictureOptions options;
            options.sms = static_cast<int>(number(2, options.sms));
            options.mms = static_cast<int>(number(3, options.mms));
            // pictureBytes is 64-bit, so unlike the other fields it needs no narrowing cast.
            options.pictureBytes = number(4, options.pictureBytes);
            options.maxPictureBytes = static_cast<int>(number(5, options.maxPictureBytes));
            // With fewer than seven arguments the path stays empty, which tells the writer to skip
            // the base64 copy.
            options.base64Path = count > 6 ? args[6] : "";
            samplegen::writeXmlBackupWithPictures(args[1], options);
        } else if (kind == "--phone-mms") {
            samplegen::PhoneMmsOptions options;
            options.sms = static_cast<int>(number(2, options.sms));
            options.mms = static_cast<int>(number(3, options.mms));
            options.conversations = static_cast<int>(number(4, options.conversations));
            options.seed = seed(5);
            options.maxPartBytes = static_cast<int>(number(6, options.maxPartBytes));
            samplegen::writePhoneDatabaseWithMms(args[1], options);
        } else if (iphone) {
            samplegen::IphoneOptions options;
            // --iphone-backup and --iphone-encrypted fall to the last arm and use the iOS 16
            // schema, which matches "same as --iphone16" in the usage text.
            options.schema = kind == "--iphone5"    ? samplegen::IphoneSchema::Ios5
                             : kind == "--iphone10" ? samplegen::IphoneSchema::Ios10
                                                    : samplegen::IphoneSchema::Ios16;
            options.messages = static_cast<int>(number(2, options.messages));
            options.chats = static_cast<int>(number(3, options.chats));
            options.seed = seed(4);
            options.bodyOnlyPercent = static_cast<int>(number(5, options.bodyOnlyPercent));
            options.attachments = static_cast<int>(number(6, options.attachments));
            options.maxAttachmentBytes = static_cast<int>(number(7, options.maxAttachmentBytes));
            if (kind == "--iphone-backup")
                samplegen::writeIphoneBackup(args[1], options);
            else if (kind == "--iphone-encrypted")
                samplegen::writeIphoneBackup(args[1], options, samplegen::IphoneEncryption{});
            else
                samplegen::writeIphoneDatabase(args[1], options);
        } else if (kind == "--xml" || kind == "--xml-truncated") {
            samplegen::XmlOptions options;
            options.sms = static_cast<int>(number(2, options.sms));
            options.mms = static_cast<int>(number(3, options.mms));
            options.conversations = static_cast<int>(number(4, options.conversations));
            options.seed = seed(5);
            options.maxAttachmentBytes = static_cast<int>(number(6, options.maxAttachmentBytes));
            // Only --xml-truncated cuts the file, at 70 percent of its bytes. Plain --xml uses 0,
            // which leaves the file whole.
            options.truncateAtPercent = kind == "--xml-truncated" ? 70 : 0;
            samplegen::writeXmlBackup(args[1], options);
        } else {
            // This branch serves both --phone and the flagless form. They share Options and differ
            // only in the writer called.
            samplegen::Options options;
            options.messages = static_cast<int>(number(2, options.messages));
            options.conversations = static_cast<int>(number(3, options.conversations));
            options.seed = seed(4);
            if (kind == "--phone")
                samplegen::writePhoneDatabase(args[1], options);
            else
                samplegen::writeSampleBackup(args[1], options);
        }
    } catch (const std::exception& e) {
        // The message is prefixed with the target path; for writeSampleBackup it carries SQLite's
        // own error text.
        std::fprintf(stderr, "%s: %s\n", args[1], e.what());
        return 1;
    }
    return 0;
}
