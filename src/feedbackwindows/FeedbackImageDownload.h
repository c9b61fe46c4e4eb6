// Fetches a picture dragged from a web page for the feedback palette: an answer of 2xx only, at
// most 64 MB, handed to the chat model, which keeps it in its private folder.
#pragma once

#include <QtCore/QUrl>

namespace fq {

class ZUNOFeedbackChatVM;

// Main thread. Installs the downloader of `vm` (one network access manager, owned by the model).
void installFeedbackImageDownload(ZUNOFeedbackChatVM &vm);

} // namespace fq
