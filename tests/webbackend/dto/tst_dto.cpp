/*
 * Checks the JSON writer and reader behind the DTO classes: exact output bytes for every field
 * kind, error messages for refused input, the round trip, the class registry and thread-safe first
 * use. Field lists given as macros define small classes for this purpose, and most tests compare
 * dto::toJson() or dto::fromJson() with literal text. The last test sends bodies through a real
 * HTTPS server with curl, where EchoController reads a body and writes it back.
 */
#include "dtobody.h"
#include "genericreplies.h"
#include "webtestsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <thread>

// Each row gives the field's type, its C++ member and its JSON key. The order of the rows is the
// order of the keys in the written JSON, so moving a row changes the expected texts below.
#define INNER_FIELDS(F)                                                                            \
    F(dto::String, name, "name")                                                                   \
    F(dto::Int32, count, "count")
VT_DTO_CLASS(InnerDto, INNER_FIELDS)

#define EVERY_KIND_FIELDS(F)                                                                       \
    F(dto::String, text, "text")                                                                   \
    F(dto::Int32, int32, "Int32")                                                                  \
    F(dto::UInt16, uint16, "uint16")                                                               \
    F(dto::UInt32, uint32, "uint32")                                                               \
    F(dto::Float32, float32, "1min")                                                               \
    F(dto::Boolean, flag, "flag")                                                                  \
    F(dto::Any, any, "any")                                                                        \
    F(dto::Object<InnerDto>, inner, "inner")                                                       \
    F(dto::Vector<dto::String>, strings, "strings")                                                \
    F(dto::Vector<dto::Any>, anys, "anys")                                                         \
    F(dto::List<dto::Object<InnerDto>>, list, "list")                                              \
    F(dto::PairList<dto::Object<InnerDto>>, pairs, "pairs")                                        \
    F(dto::UnorderedMap<dto::String>, map, "map")
VT_DTO_CLASS(EveryKindDto, EVERY_KIND_FIELDS)

// A class used first by the threads test only.
#define FIRST_USE_FIELDS(F) F(dto::String, a, "a")
VT_DTO_CLASS(FirstUseDto, FIRST_USE_FIELDS)

Q_DECLARE_METATYPE(dto::Any)

namespace {

// Both fields are set; tests that need an unset one reset it afterwards or use createShared()
// directly.
std::shared_ptr<InnerDto> inner(const char* name, int count)
{
    auto object = InnerDto::createShared();
    object->name = QString::fromUtf8(name);
    object->count = count;
    return object;
}

// The name given to readBody() shows up in the 400 message for a missing body, which
// bodiesOverHttps_data() expects word for word. A body that can be read comes back with status 200
// and its unset fields written as null.
class EchoController : public ApiController {
public:
    EchoController()
    {
        addEndpoint("echo", "POST", "/test/echo", [](RequestContext& request) {
            const auto body = dto::readBody<EveryKindDto>(request, "requestData");
            dto::answer(request, 200, body);
        });
    }
};

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data
// supplies the rows for the slot named before that ending.
class TestDto : public QObject {
    Q_OBJECT
private slots:
    void genericReplies();
    void nullsAndOrder();
    void everyKind();
    void tagListWriterLeavesNullsOut();
    void anyValues_data();
    void anyValues();
    void floats_data();
    void floats();
    void read_data();
    void read();
    void readBackEveryKind();
    void registeredByName();
    void firstUseFromManyThreads();
    void bodiesOverHttps_data();
    void bodiesOverHttps();
};

// An unset field and an empty string are different things: reason is never set and gives null,
// while error is set to "" and stays "".
void TestDto::genericReplies()
{
    auto status = StatusDTOResponse::createShared();
    status->status = "OK";
    QCOMPARE(dto::toJson(status), QByteArray(R"({"status":"OK"})"));
    auto reason = StatusReasonDTOResponse::createShared();
    reason->status = "OK";
    QCOMPARE(dto::toJson(reason), QByteArray(R"({"status":"OK","reason":null})"));
    auto error = StatusErrorDTOResponse::createShared();
    error->status = "OK";
    error->error = "";
    QCOMPARE(dto::toJson(error), QByteArray(R"({"status":"OK","error":""})"));
}

// A fresh object has no field set, so the text shows each key once, in the order of the field
// list. A null object pointer is written as null too, not as {}.
void TestDto::nullsAndOrder()
{
    QCOMPARE(dto::toJson(EveryKindDto::createShared()),
             QByteArray(R"({"text":null,"Int32":null,"uint16":null,"uint32":null,"1min":null,)"
                        R"("flag":null,"any":null,"inner":null,"strings":null,"anys":null,)"
                        R"("list":null,"pairs":null,"map":null})"));
    QCOMPARE(dto::toJson(std::shared_ptr<InnerDto>()), QByteArray("null"));
}

void TestDto::everyKind()
{
    auto object = EveryKindDto::createShared();
    // Covers the escaping: the quotes and the newline are escaped, while the slash and the two
    // UTF-8 bytes of the umlaut go out as they are.
    object->text = QString::fromUtf8("a/b \"q\" \xc3\xa4\n");
    // Written as a subtraction because 2147483648 does not fit an int, so the literal -2147483648
    // would have a wider type.
    object->int32 = -2147483647 - 1;
    object->uint16 = 65535;
    object->uint32 = 4294967295u;
    // Has to come out as 0.1. Widened to double first, the same float would show as 0.10000000149.
    object->float32 = 0.1f;
    object->flag = false;
    object->any = QVariant::fromValue<qint64>(-5);
    object->inner = inner("x", 1);
    object->strings = std::vector<dto::String>{QString("a"), std::nullopt};
    // The text "nan" must stay a quoted string and not be taken for a number, and an invalid
    // QVariant becomes null.
    object->anys = std::vector<dto::Any>{QString("nan"), 2.5, true, QVariant()};
    object->list = std::vector<dto::Object<InnerDto>>{inner("l", 2), nullptr};
    // Key 2 comes before key 1 on purpose: a pair list keeps the order of insertion, where a
    // sorted map would swap them.
    object->pairs = std::vector<std::pair<QString, dto::Object<InnerDto>>>{{"2", inner("b", 4)},
                                                                           {"1", inner("a", 3)}};
    // One entry only, since QHash promises no iteration order and the comparison is byte for byte.
    object->map = QHash<QString, dto::String>{{"k", QString("v")}};
    QCOMPARE(dto::toJson(object),
             QByteArray("{\"text\":\"a/b \\\"q\\\" \xc3\xa4\\n\",\"Int32\":-2147483648,"
                        "\"uint16\":65535,\"uint32\":4294967295,\"1min\":0.1,\"flag\":false,"
                        "\"any\":-5,\"inner\":{\"name\":\"x\",\"count\":1},"
                        "\"strings\":[\"a\",null],\"anys\":[\"nan\",2.5,true,null],"
                        "\"list\":[{\"name\":\"l\",\"count\":2},null],"
                        "\"pairs\":{\"2\":{\"name\":\"b\",\"count\":4},\"1\":{\"name\":\"a\","
                        "\"count\":3}},\"map\":{\"k\":\"v\"}}"));
    // Top-level composites are written the same way.
    const dto::Vector<dto::Object<InnerDto>> meters = std::vector{inner("m", 0)};
    QCOMPARE(dto::toJson(meters), QByteArray(R"([{"name":"m","count":0}])"));
    // A list that is set but empty gives [], unlike the null of an unset list in nullsAndOrder().
    const dto::Vector<dto::Object<InnerDto>> empty = std::vector<dto::Object<InnerDto>>{};
    QCOMPARE(dto::toJson(empty), QByteArray("[]"));
}

// With true as second argument toJson() drops unset fields at every depth. Of the thirteen outer
// fields only list remains, the first entry loses its count, and the second, with nothing set,
// shrinks to {} but keeps its place in the array.
void TestDto::tagListWriterLeavesNullsOut()
{
    auto object = EveryKindDto::createShared();
    object->list = std::vector<dto::Object<InnerDto>>{inner("t", 1), InnerDto::createShared()};
    object->list->at(0)->count.reset();
    QCOMPARE(dto::toJson(object, true), QByteArray(R"({"list":[{"name":"t"},{}]})"));
}

// The type held by the QVariant decides the form: the string "12" keeps its quotes, the integers
// are written without any.
void TestDto::anyValues_data()
{
    QTest::addColumn<dto::Any>("value");
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("null") << dto::Any() << QByteArray("null");
    QTest::newRow("String") << dto::Any(QString("12")) << QByteArray("\"12\"");
    QTest::newRow("nan text") << dto::Any(QString("nan")) << QByteArray("\"nan\"");
    QTest::newRow("Int8") << dto::Any::fromValue<qint8>(-8) << QByteArray("-8");
    QTest::newRow("Int16") << dto::Any::fromValue<qint16>(-16) << QByteArray("-16");
    QTest::newRow("Int32") << dto::Any::fromValue<qint32>(-32) << QByteArray("-32");
    // This is -(2^53 + 1), which a double cannot hold: a detour through double would end in 992.
    QTest::newRow("Int64") << dto::Any::fromValue<qint64>(-9007199254740993LL)
                           << QByteArray("-9007199254740993");
    QTest::newRow("UInt8") << dto::Any::fromValue<quint8>(200) << QByteArray("200");
    QTest::newRow("UInt16") << dto::Any::fromValue<quint16>(65535) << QByteArray("65535");
    QTest::newRow("UInt32") << dto::Any::fromValue<quint32>(4294967295u)
                            << QByteArray("4294967295");
    // The largest 64-bit value, 2^64 - 1. Passing it through a signed type would turn it into -1.
    QTest::newRow("UInt64") << dto::Any::fromValue<quint64>(18446744073709551615ull)
                            << QByteArray("18446744073709551615");
    QTest::newRow("Float32") << dto::Any::fromValue<float>(230.5f) << QByteArray("230.5");
    QTest::newRow("Float64") << dto::Any::fromValue<double>(0.1) << QByteArray("0.1");
    // Eight digits, so six-digit formatting would give 2e+07, and rounding to float would give
    // 20000000.
    QTest::newRow("Float64 whole")
        << dto::Any::fromValue<double>(20000001.0) << QByteArray("20000001");
    QTest::newRow("Boolean") << dto::Any(true) << QByteArray("true");
    QTest::newRow("parsed array") << dto::Any::fromValue(
                                         QJsonValue(QJsonArray{1, "a", QJsonObject{{"k", 2}}}))
                                  << QByteArray(R"([1,"a",{"k":2}])");
}

void TestDto::anyValues()
{
    QFETCH(dto::Any, value);
    QFETCH(QByteArray, json);
    QCOMPARE(dto::toJson(value), json);
}

// Whole values are written with plain digits however large they are, as 1e10 and 3.4e38 show,
// while a small fraction such as 1e-7 gets an exponent of two digits. JSON has no NaN, so that
// becomes null.
void TestDto::floats_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("0.1") << 0.1f << QByteArray("0.1");
    QTest::newRow("230.5") << 230.5f << QByteArray("230.5");
    QTest::newRow("1e-7") << 1e-7f << QByteArray("1e-07");
    QTest::newRow("3.4e38") << 3.4e38f << QByteArray("340000000000000000000000000000000000000");
    QTest::newRow("whole") << 12500.0f << QByteArray("12500");
    QTest::newRow("whole, large") << 1e10f << QByteArray("10000000000");
    QTest::newRow("whole, negative") << -2.5e7f << QByteArray("-25000000");
    QTest::newRow("zero") << 0.0f << QByteArray("0");
    QTest::newRow("negative") << -1.5f << QByteArray("-1.5");
    QTest::newRow("nan") << std::nanf("") << QByteArray("null");
}

void TestDto::floats()
{
    QFETCH(float, value);
    QFETCH(QByteArray, json);
    const dto::Float32 field = value;
    const QByteArray written = dto::toJson(field);
    QCOMPARE(written, json);
    // The text must also parse back to the same float: 0.1 is read as a double and rounds to 0.1f
    // again. The brackets are there because QJsonDocument is made for a whole array or object, and
    // NaN is left out because its null holds no number.
    if (std::isfinite(value))
        QCOMPARE(float(QJsonDocument::fromJson("[" + written + "]").array().at(0).toDouble()),
                 value);
}

void TestDto::read_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("isNull");
    QTest::addColumn<QString>("error"); // a part of the message; null: read succeeds
    QTest::addColumn<QString>("name");
    // A null QString, which read() tells apart from an empty one. In the error column null means
    // success, while "" means that the read must fail with a message of any wording. In the name
    // column null means that the field stays unset.
    const QString ok;
    QTest::newRow("plain") << QByteArray(R"({"name":"n","count":3})") << false << ok << "n";
    QTest::newRow("extra member") << QByteArray(R"({"name":"n","extra":[1,2]})") << false << ok
                                  << "n";
    QTest::newRow("missing member") << QByteArray(R"({"count":1})") << false << ok << QString();
    // Keys are matched with their case, so "Name" is an unknown member: it is skipped like "extra"
    // above and name stays unset.
    QTest::newRow("other case") << QByteArray(R"({"Name":"n"})") << false << ok << QString();
    QTest::newRow("null member") << QByteArray(R"({"name":null})") << false << ok << QString();
    QTest::newRow("wrong kind") << QByteArray(R"({"name":5})") << false << "name: expected a string"
                                << QString();
    // One more than the largest Int32, 2147483647. The value is refused, neither wrapped nor
    // clamped.
    QTest::newRow("integer out of range") << QByteArray(R"({"count":2147483648})") << false
                                          << "count: integer out of range" << QString();
    QTest::newRow("not whole") << QByteArray(R"({"count":1.5})") << false
                               << "count: integer out of range" << QString();
    // A literal null and a blank body both give no object and no error, so a caller has to look at
    // the error to tell them from a failed read.
    QTest::newRow("literal null") << QByteArray("null") << true << ok << QString();
    QTest::newRow("empty body") << QByteArray("  ") << true << ok << QString();
    QTest::newRow("malformed") << QByteArray(R"({"name":)") << false << "offset" << QString();
    QTest::newRow("array") << QByteArray("[]") << false << "expected an object" << QString();
    // Nesting this deep must end in an error and not exhaust the stack. The row leaves the wording
    // of the message open.
    QTest::newRow("10,000 nested arrays")
        << QByteArray(10000, '[') + QByteArray(10000, ']') << false << "" << QString();
}

void TestDto::read()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, isNull);
    QFETCH(QString, error);
    QFETCH(QString, name);
    dto::ReadError readError;
    const auto object = dto::fromJson<InnerDto>(text, &readError);
    if (!error.isNull()) {
        QVERIFY(!object);
        QVERIFY2(!readError.message.isEmpty() && readError.message.contains(error),
                 qPrintable(readError.message));
        return;
    }
    QCOMPARE(!object, isNull);
    if (object) {
        // Compares set with unset first, so that a missing name cannot pass as an empty one.
        QCOMPARE(object->name.has_value(), !name.isNull());
        if (object->name)
            QCOMPARE(*object->name, name);
    }
}

// The input lists every key in field order and without spaces, and 0.25 is exact in binary, so
// writing the object again must give the very same bytes. A change to the field list or to the
// writer's format needs this text changed as well.
void TestDto::readBackEveryKind()
{
    const QByteArray text =
        R"({"text":"t","Int32":-1,"uint16":65535,"uint32":7,"1min":0.25,"flag":true,)"
        R"("any":"x","inner":{"name":"i","count":2},"strings":["a",null],)"
        R"("anys":[1,"s",{"o":[1]},null],"list":[{"name":"l","count":null}],)"
        R"("pairs":{"1":{"name":null,"count":1}},)"
        R"("map":{"k":"v"}})";
    dto::ReadError error;
    const auto object = dto::fromJson<EveryKindDto>(text, &error);
    QVERIFY2(object, qPrintable(error.message));
    QCOMPARE(*object->uint16, std::uint16_t(65535));
    QCOMPARE(object->any.toString(), QStringLiteral("x"));
    QCOMPARE(*object->inner->name, QStringLiteral("i"));
    QCOMPARE(object->strings->size(), std::size_t(2));
    QVERIFY(!object->strings->at(1));
    QCOMPARE(dto::toJson(object->anys), QByteArray(R"([1,"s",{"o":[1]},null])"));
    QCOMPARE(*object->pairs->at(0).second->count, 1);
    QCOMPARE(dto::toJson(object), text);

    // Each of these reads fails on a single field: 65536 is one above the UInt16 range, -1 is
    // below zero, 1e39 exceeds the largest float of about 3.4e38, and the last two have the wrong
    // kind of value.
    QVERIFY(!dto::fromJson<EveryKindDto>(R"({"uint16":65536})", &error));
    QVERIFY(!dto::fromJson<EveryKindDto>(R"({"uint32":-1})", &error));
    QVERIFY(!dto::fromJson<EveryKindDto>(R"({"1min":1e39})", &error));
    QVERIFY(!dto::fromJson<EveryKindDto>(R"({"strings":"a"})", &error));
    QVERIFY(!dto::fromJson<EveryKindDto>(R"({"inner":{"name":1}})", &error));
    // The message belongs to the read just above, as error is used again for each. It names the
    // path from the outer field to the inner one.
    QCOMPARE(error.message, QStringLiteral("inner: name: expected a string"));
    // Deep values inside an Any or nested fields are refused, not recursed into.
    QByteArray deep = R"({"any":)" + QByteArray(100, '[') + QByteArray(100, ']') + "}";
    // A hundred levels are too many, while the small nested value in the text above was accepted.
    QVERIFY(!dto::fromJson<EveryKindDto>(deep, &error));
    QCOMPARE(error.message, QStringLiteral("any: nesting too deep"));
}

void TestDto::registeredByName()
{
    // Called before the lookup, so that the test does not depend on genericReplies() having used
    // the class earlier in the run.
    StatusReasonDTOResponse::classInfo();
    const dto::ClassInfo* info = dto::registeredClass(QStringLiteral("StatusReasonDTOResponse"));
    QVERIFY(info);
    QCOMPARE(info->fields.size(), std::size_t(2));
    QCOMPARE(info->fields.at(1).jsonName, QStringLiteral("reason"));
    QVERIFY(!dto::registeredClass(QStringLiteral("NoSuchDto")));
}

// Sixteen threads use a class for the first time at once, and its field table must still be built
// exactly once. An earlier test that used FirstUseDto would build the table before the count is
// taken, and the expected increase of one would fail.
void TestDto::firstUseFromManyThreads()
{
    const int before = dto::fieldTablesBuilt();
    std::atomic<bool> go{false};
    // The workers only count failures. QCOMPARE reports by returning from the function it stands
    // in, which in a worker would be the lambda, so the check waits until the threads are joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&] {
            // Spins until go is set, so that threads already started do not finish their first use
            // before the others exist.
            while (!go) {
            }
            auto object = FirstUseDto::createShared();
            object->a = "x";
            if (dto::toJson(object) != R"({"a":"x"})")
                ++wrong;
        });
    }
    go = true;
    for (auto& thread : threads)
        thread.join();
    QCOMPARE(wrong.load(), 0);
    QCOMPARE(dto::fieldTablesBuilt(), before + 1);
}

// The body column holds curl arguments. --data-binary makes curl send a POST by itself, so only
// the row without a body has to name the method. For a 400 the answer column is a part of the
// reply, for a 200 it is the whole body.
void TestDto::bodiesOverHttps_data()
{
    QTest::addColumn<QStringList>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("null") << QStringList{"--data-binary", "null"} << 400
                          << QByteArray("message=Missing valid body parameter 'requestData'\n");
    QTest::newRow("empty") << QStringList{"--data-binary", ""} << 400
                           << QByteArray("message=Missing valid body parameter 'requestData'\n");
    QTest::newRow("no body at all")
        << QStringList{"-X", "POST"} << 400
        << QByteArray("message=Missing valid body parameter 'requestData'\n");
    QTest::newRow("malformed") << QStringList{"--data-binary", "{\"text\":"} << 400
                               << QByteArray("offset");
    // The unknown member x is ignored, and text comes before flag in the reply although it was
    // sent after it, because the output follows the field list.
    QTest::newRow("valid") << QStringList{"--data-binary", R"({"flag":true,"x":1,"text":"t"})"}
                           << 200
                           << QByteArray(R"({"text":"t","Int32":null,"uint16":null,"uint32":null,)"
                                         R"("1min":null,"flag":true,"any":null,"inner":null,)"
                                         R"("strings":null,"anys":null,"list":null,"pairs":null,)"
                                         R"("map":null})");
}

// Every row starts a server of its own, so a connection closed after an error cannot affect the
// next row. Error replies must announce that close in their connection header, while a good reply
// must be typed as JSON.
void TestDto::bodiesOverHttps()
{
    QFETCH(QStringList, body);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    auto router = std::make_shared<HttpRouter>();
    router->addController(std::make_shared<EchoController>());
    TestServer server(router);
    QVERIFY(server.start());
    const CurlAnswer got = curl(body + QStringList{server.url("/test/echo")});
    QCOMPARE(got.status, status);
    if (status == 200) {
        QCOMPARE(got.body, answer);
        QCOMPARE(got.headers.value("content-type"), QStringLiteral("application/json"));
    } else {
        QVERIFY2(got.body.contains(answer), got.body.constData());
        QCOMPARE(got.headers.value("connection"), QStringLiteral("close"));
    }
}

// Needs only a QCoreApplication, so it runs without a display. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestDto)
#include "tst_dto.moc"
