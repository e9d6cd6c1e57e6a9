/*
 * Checks how a Reader is picked for a file and a Writer for an object, and how each then runs.
 * Small template classes register themselves once for the suite: two readers share the extension
 * "zrt" and tell files apart by their first four characters, while two writers share "zwt" and
 * tell objects apart by type. The tests write files into a scratch directory, let create() choose
 * from the registrations, then compare the data or the error text. Since the registry is global to
 * the process, the extension tests depend on what has been registered there.
 */
#include "Zedra/Reader.h"
#include "Zedra/Writer.h"

#include "Zedra/Exception.h"
#include "Zedra/NullObject.h"
#include "Zedra/ObjectParameter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

using namespace Zedra;

namespace
{

// Binary mode keeps the bytes as written. A file that cannot be opened gives an empty string
// rather than an error, so it fails the magic test below like any other text without a magic.
std::string fileText(const std::string& fileName)
{
    std::ifstream stream(fileName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// Reads files whose text starts with its magic, returning the text.
template <char Version> class MagicReader : public Reader
{
public:
    // The file name parameter belongs to the base class, so it can be set only once the base has
    // been constructed.
    explicit MagicReader(const std::string& fileName)
        : Reader("Reads test files.", new ObjectParameter("result", "The text.",
                                                          NullObject::defaultNullObject(), StringDataTypeId))
    {
        fileNameParameter()->setTypedValue(fileName);
    }
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // "ZRT2 second" gives npos for "ZRT1", and so does a text shorter than the magic.
    static bool canRead(const std::string& fileName) { return fileText(fileName).rfind(magic(), 0) == 0; }
    static std::string magic() { return std::string("ZRT") + Version; }
    ObjectPtr doOperation(const CompoundObject*) override { return new StringData(fileText(fileName())); }
};
using FirstReader = MagicReader<'1'>;
using SecondReader = MagicReader<'2'>;

// Writes the text of a StringData, or the number of an IntData.
template <typename DataType> class TextWriter : public Writer
{
public:
    TextWriter() : Writer("Writes test files.", DataType::staticTypeId()) {}
    static bool canWrite(ConstObjectPtr object, const std::string&)
    {
        // The null test must come first, because isInstanceOf is called through the pointer.
        return object && object->isInstanceOf(DataType::staticTypeId());
    }
    void doWrite(const CompoundObject* operands) override
    {
        // Opening the stream truncates an existing file, so the old contents are lost as soon as
        // this method is entered.
        std::ofstream stream(fileName());
        stream << operands->member<DataType>(InternedString("object"), true)->readable();
    }
};

class ReaderWriterTest : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite, so the registrations are not repeated for each
    // test. The description objects are locals, yet the tests rely on their registrations after
    // this function returns.
    static void SetUpTestSuite()
    {
        Reader::ReaderDescription<FirstReader> first("zrt");
        // One string holds several extensions separated by spaces. "zrt" is now shared with the
        // first reader, so the content test has to decide between them.
        Reader::ReaderDescription<SecondReader> second("zrt zr2");
        Writer::registerWriter(
            "zwt", &TextWriter<StringData>::canWrite,
            [](ObjectPtr, const std::string&) -> WriterPtr { return new TextWriter<StringData>; },
            WriterTypeId);
        Writer::registerWriter(
            "zwt", &TextWriter<IntData>::canWrite,
            [](ObjectPtr, const std::string&) -> WriterPtr { return new TextWriter<IntData>; }, WriterTypeId);
    }

    void SetUp() override
    {
        // The process id separates runs going on at the same time, and the test name separates
        // tests within one process.
        m_directory = std::filesystem::temp_directory_path() /
                      ("ReaderWriterTest." + std::to_string(getpid()) + "." +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_directory);
    }
    void TearDown() override { std::filesystem::remove_all(m_directory); }

    std::string file(const std::string& name, const std::string& contents)
    {
        const std::string path = (m_directory / name).string();
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed to a reader.
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }

    std::filesystem::path m_directory;
};

// Turns the expected exception into its text for comparison. If a reader is created after all, the
// failure is recorded without stopping the caller, and the empty string then fails its comparison
// too.
std::string createMessage(const std::string& fileName)
{
    try
    {
        Reader::create(fileName);
    }
    catch (const Exception& e)
    {
        return e.what();
    }
    ADD_FAILURE() << "a reader was made for " << fileName;
    return "";
}

} // namespace

TEST_F(ReaderWriterTest, ReaderChosenByExtensionThenContent)
{
    struct Case
    {
        std::string name;
        std::string contents;
        std::string magic; // of the reader expected
    };
    const Case cases[] = {
        {"a.zrt", "ZRT1 first", "ZRT1"},
        // Both are registered for "zrt"; the first whose test accepts wins.
        {"b.zrt", "ZRT2 second", "ZRT2"},
        {"c.ZRT", "ZRT1 upper case", "ZRT1"},
        {"d.zr2", "ZRT2 own extension", "ZRT2"},
        // Unknown or missing extensions fall back to every reader's content test.
        {"e.bin", "ZRT2 unknown extension", "ZRT2"},
        {"noExtension", "ZRT1 none", "ZRT1"},
        {"dir.zrt/f", "ZRT2 dot in the directory", "ZRT2"},
    };
    for (const Case& c : cases)
    {
        const std::string path = file(c.name, c.contents);
        ReaderPtr reader = Reader::create(path);
        ASSERT_TRUE(reader) << c.name;
        EXPECT_EQ(reader->fileName(), path);
        const StringData* text = runTimeCast<StringData>(reader->read().get());
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->readable(), c.contents);
        EXPECT_EQ(text->readable().substr(0, 4), c.magic);
        EXPECT_TRUE(reader->readHeader()->members().empty());
    }
}

TEST_F(ReaderWriterTest, UnreadableFilesAreRefused)
{
    // Three ways to fail with one message: a known extension whose readers both refuse the text,
    // an unknown extension where the fallback finds no match, and a file that does not exist.
    for (const std::string& path :
         {file("x.zrt", "ZRT3 no reader"), file("y.qqq", "nothing"), (m_directory / "missing.zrt").string()})
    {
        EXPECT_EQ(createMessage(path), "Unrecognized input file format \"" + path + "\".");
    }
}

TEST_F(ReaderWriterTest, RegistrationAndExtensions)
{
    std::vector<std::string> extensions;
    Reader::supportedExtensions(extensions);
    // Two readers registered "zrt", yet it must be listed once.
    EXPECT_EQ(std::count(extensions.begin(), extensions.end(), "zrt"), 1);
    EXPECT_EQ(std::count(extensions.begin(), extensions.end(), "zr2"), 1);
    Writer::supportedExtensions(extensions);
    // The vector still held the reader extensions, so equality also shows that the call replaces
    // its contents instead of appending.
    EXPECT_EQ(extensions, std::vector<std::string>{"zwt"});

    const auto yes = [](const std::string&) { return true; };
    const auto make = [](const std::string& f) -> ReaderPtr { return new FirstReader(f); };
    EXPECT_THROW(Reader::registerReader(" ", yes, make, ReaderTypeId), InvalidArgumentException);
    EXPECT_THROW(Reader::registerReader("z", nullptr, make, ReaderTypeId), InvalidArgumentException);
    EXPECT_THROW(Reader::registerReader("z", yes, nullptr, ReaderTypeId), InvalidArgumentException);
    EXPECT_THROW(Writer::registerWriter(
                     "", &TextWriter<IntData>::canWrite,
                     [](ObjectPtr, const std::string&) -> WriterPtr { return nullptr; }, WriterTypeId),
                 InvalidArgumentException);
}

TEST_F(ReaderWriterTest, WriterChosenByObjectAndWrites)
{
    const std::string textFile = (m_directory / "text.zwt").string();
    const std::string numberFile = (m_directory / "number.ZWT").string();

    StringDataPtr text = new StringData("hello");
    WriterPtr writer = Writer::create(text, textFile);
    EXPECT_EQ(writer->object(), text.get());
    EXPECT_EQ(writer->fileName(), textFile);
    writer->write();
    EXPECT_EQ(fileText(textFile), "hello");

    // Both writers are registered for "zwt", and the upper-case extension matches as well. The
    // string writer's test refuses an IntData, which leaves the number writer.
    WriterPtr numberWriter = Writer::create(new IntData(42), numberFile);
    numberWriter->write();
    EXPECT_EQ(fileText(numberFile), "42");

    try
    {
        Writer::create(new FloatData(1), textFile);
        ADD_FAILURE();
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(e.what(), "Unrecognized output file format \"" + textFile + "\".");
    }

    // The object parameter refuses objects of other types before anything is written.
    writer->objectParameter()->setValue(new IntData(1));
    // doWrite would have truncated the file on opening it, so finding "hello" still there shows
    // that the refusal came before doWrite was entered.
    EXPECT_THROW(writer->write(), Exception);
    EXPECT_EQ(fileText(textFile), "hello");
    EXPECT_TRUE(writer->isInstanceOf(WriterTypeId));
    EXPECT_TRUE(writer->isInstanceOf("Op"));
}
