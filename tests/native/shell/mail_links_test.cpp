// A mail link in a PDF reaches the desktop's mail program without any field
// that names a file to attach; what the link says to whom stays.
#include <gtest/gtest.h>

#include <shell/navigation_rules.h>

namespace shell {
namespace {

TEST(MailLinks, FieldsThatAttachFilesAreDroppedTheRestStays) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"mailto:a@example.org?attach=/home/u/.ssh/id_rsa", "mailto:a@example.org"},
        {"mailto:a@example.org?subject=Hi&attachment=file:///etc/passwd&body=See%20you",
         "mailto:a@example.org?subject=Hi&body=See%20you"},
        {"MAILTO:a@example.org?ATTACH=x&Attachment=y&x-attach=z&attachments=w", "MAILTO:a@example.org"},
        {"mailto:a@example.org?%61ttach=/etc/passwd&%2561ttach=/etc/shadow&cc=b@example.org",
         "mailto:a@example.org?cc=b@example.org"},
        {"mailto:a@example.org?body=x;attach=/etc/passwd", "mailto:a@example.org?body=x"},
        {"mailto:a@example.org?subject=x?attach=/etc/passwd", "mailto:a@example.org?subject=x"},
        {"mailto:a@example.org?attach", "mailto:a@example.org"},
        // A body about attachments is a body.
        {"mailto:a@example.org?subject=Re%3A%20attach&body=please%20attach%20it;%20thanks",
         "mailto:a@example.org?subject=Re%3A%20attach&body=please%20attach%20it;%20thanks"},
        {"mailto:a@example.org,b@example.org?cc=c@example.org&bcc=d@example.org",
         "mailto:a@example.org,b@example.org?cc=c@example.org&bcc=d@example.org"},
        {"mailto:a@example.org", "mailto:a@example.org"},
        {"mailto:a@example.org?", "mailto:a@example.org"},
        {"https://example.org/?attach=x", "https://example.org/?attach=x"},
        {"tel:+4912345?attach=x", "tel:+4912345?attach=x"},
    };
    for (const auto& [link, handed_over] : cases) {
        SCOPED_TRACE(link);
        EXPECT_EQ(without_mail_attachments(link), handed_over);
    }
}

}  // namespace
}  // namespace shell
