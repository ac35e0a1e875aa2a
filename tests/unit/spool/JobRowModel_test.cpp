// Job rows as the list shows them: bytes from hosts in any encoding.
#include <gtest/gtest.h>

#include "spool/JobRowModel.h"

namespace lpd::test {
namespace {

TEST(JobRowText, Utf8WhereValidLatin1Otherwise) {
    EXPECT_EQ(JobRowModel::DisplayText("caf\xc3\xa9"), QStringLiteral("caf\u00e9"));
    EXPECT_EQ(JobRowModel::DisplayText("caf\xe9"), QStringLiteral("caf\u00e9"));
    EXPECT_EQ(JobRowModel::DisplayText(""), QString());
}

TEST(JobRowText, ModelShowsTheDecodedDocumentName) {
    JobRowModel model;
    auto row = std::make_unique<JobRow>();
    row->document = "r\xe9sum\xe9.txt";
    model.AddRow(0, std::move(row));
    EXPECT_EQ(model.data(model.index(0, JobRowModel::Document)).toString(),
              QStringLiteral("r\u00e9sum\u00e9.txt"));
}

} // namespace
} // namespace lpd::test
