// A mail link in a PDF reaches the desktop's mail program with the address
// and the fields of a message only: any other field may name a local file
// that some mail program attaches or reads into the message.
#include <gtest/gtest.h>

#include <shell/navigation_rules.h>

namespace shell {
namespace {

TEST(MailLinks, OnlyTheFieldsOfAMessageAreKept) {
    struct Field {
        const char* name;
        bool kept;
    };
    const std::vector<Field> fields = {
        {"insert", false}, {"Insert", false}, {"%69nsert", false}, {"%2569nsert", false},
        {"attach", false}, {"ATTACH", false}, {"X-Attach", false}, {"attachment", false},
        {"%61ttach", false}, {"file", false}, {"", false}, {"t%6F", true},
        {"to", true}, {"cc", true}, {"bcc", true}, {"subject", true}, {"Body", true}, {"In-Reply-To", true},
    };
    for (const Field& field : fields) {
        SCOPED_TRACE(field.name);
        const std::string link = std::string("mailto:a@example.org?body=Hi&") + field.name + "=/home/u/secret.txt";
        const std::string handed_over = with_message_fields_only(link);
        EXPECT_EQ(handed_over, field.kept ? link : "mailto:a@example.org?body=Hi");
        // A field with no value is a field all the same.
        EXPECT_EQ(with_message_fields_only(std::string("mailto:a@example.org?") + field.name),
                  field.kept ? std::string("mailto:a@example.org?") + field.name : "mailto:a@example.org");
    }
}

TEST(MailLinks, SeparatorsAddressesAndOtherLinksStayAsTheyWere) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"mailto:a@example.org?body=&insert=/home/u/secret.txt", "mailto:a@example.org?body="},
        {"mailto:a@example.org?body=x;attach=/etc/passwd", "mailto:a@example.org?body=x"},
        {"mailto:a@example.org?subject=x?attach=/etc/passwd", "mailto:a@example.org?subject=x"},
        {"mailto:a@example.org?insert=/etc/passwd&subject=Hi", "mailto:a@example.org?subject=Hi"},
        // A body about attachments is a body.
        {"mailto:a@example.org?subject=Re%3A%20attach&body=please%20attach%20it;%20thanks",
         "mailto:a@example.org?subject=Re%3A%20attach&body=please%20attach%20it;%20thanks"},
        {"mailto:a@example.org,b@example.org?cc=c@example.org&bcc=d@example.org",
         "mailto:a@example.org,b@example.org?cc=c@example.org&bcc=d@example.org"},
        {"MAILTO:a@example.org?SUBJECT=Hi&Attachment=y", "MAILTO:a@example.org?SUBJECT=Hi"},
        {"mailto:a@example.org", "mailto:a@example.org"},
        {"mailto:a@example.org?", "mailto:a@example.org"},
        {"https://example.org/?attach=x", "https://example.org/?attach=x"},
        {"tel:+4912345?attach=x", "tel:+4912345?attach=x"},
    };
    for (const auto& [link, handed_over] : cases) {
        SCOPED_TRACE(link);
        EXPECT_EQ(with_message_fields_only(link), handed_over);
    }
}

}  // namespace
}  // namespace shell
