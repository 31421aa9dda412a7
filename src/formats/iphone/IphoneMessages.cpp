#include "formats/iphone/IphoneMessages.h"

#include "formats/iphone/IphoneAttachmentFiles.h"
#include "formats/iphone/IphoneCurrent.h"
#include "formats/iphone/IphoneOld.h"
#include "formats/iphone/IphoneWriter.h"
#include "formats/reading/SourceDatabase.h"

#include <algorithm>
#include <iterator>

void IphoneMessage::clear() {
    rowid = 0;
    guid.clear();
    text.reset();
    dateMs.reset();
    std::fill(std::begin(dateText), std::end(dateText), '\0');
    dateReadMs.reset();
    dateDeliveredMs.reset();
    dateEditedMs.reset();
    dateRetractedMs.reset();
    fromMe = false;
    failed = false;
    read.reset();
    error.reset();
    service.clear();
    subject.clear();
    handle.clear();
    handleRow = 0;
    chatKey.clear();
    chat = nullptr;
    notes.clear();
    attachments.clear();
    reactions.clear();
    extra.clear();
    reactionsLater = false;
    lateTo = -1;
}

IphoneCounts convertIphoneMessages(const SourceDatabase& source, const QString& databasePath,
                                   const IphoneBackup* backup, BackupFile& out,
                                   const std::atomic<bool>& cancel,
                                   const std::function<void(double)>& progress,
                                   const IphoneReadOptions& options) {
    const iphone::AttachmentFiles files(backup, databasePath);
    iphone::Writer writer(out, cancel, files);
    if (source.tables().contains(QLatin1String("handle")))
        iphone::readCurrent(source, files, writer, options.earlyMessages, progress);
    else
        iphone::readOld(source, files, writer, progress);
    return writer.counts;
}
