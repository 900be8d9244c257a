// Time of one location look-up as the address columns ask for it: the range
// database's text of an address (index search, record decoding and GBK
// conversion) on a generated database of 500,000 ranges, and the country of
// an address in the distribution's GeoIP country edition. The addresses are
// a fixed pseudo-random sequence of 65,536, so that caches see real spread.
// Report: median with min and max over the repetitions, e.g.
//   bench_ipl --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
#include "bvipl.h"
#include "bvtext.h"
#include "ipl_fixture.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

const char kCountryData[] = "/usr/share/GeoIP/GeoIP.dat";

class BenchLib : public CBVIPLLib {
public:
    int LoadRange(const std::string& path) { return LoadFile(bvtext::FromUtf8(path).c_str()); }
    int OpenCountry()
    {
        geoIpFilePath = bvtext::FromUtf8(kCountryData);
        geoIpKind = 1;
        return GeoIPOpen();
    }
};

std::string Gbk(const std::string& utf8)
{
    std::string out;
    bvtext::ToEncoding("GBK", bvtext::FromUtf8(utf8), out);
    return out;
}

// 500,000 contiguous ranges of random sizes over the whole address space,
// with the shared texts and pointer layouts of a real database: provinces and
// countries by offset, cities and carriers inline or by offset.
std::string WriteRangeDb()
{
    const char* const provinces[] = {"北京市", "天津市", "河北省", "山西省", "内蒙古", "辽宁省", "吉林省",
                                      "黑龙江省", "上海市", "江苏省", "浙江省", "安徽省", "福建省", "江西省",
                                      "山东省", "河南省", "湖北省", "湖南省", "广东省", "广西", "海南省",
                                      "重庆市", "四川省", "贵州省", "云南省", "西藏", "陕西省", "甘肃省",
                                      "青海省", "宁夏", "新疆", "香港", "澳门", "台湾省"};
    const char* const countries[] = {"美国", "日本", "韩国", "德国", "法国", "英国", "俄罗斯", "加拿大",
                                     "澳大利亚", "巴西", "印度", "新加坡", "荷兰", "瑞典", "意大利", "西班牙"};
    const char* const carriers[] = {"电信", "联通", "移动", "教育网", "铁通", "长城宽带", "广电网", "数据中心"};
    const char* const cityParts[] = {"东", "西", "南", "北", "中", "新", "长", "安", "宁", "平", "山", "江", "州", "阳"};
    std::mt19937 random(20240);
    constexpr uint32_t kRanges = 500000;
    std::vector<uint32_t> starts(kRanges);
    starts[0] = 0;
    for (uint32_t i = 1; i < kRanges; ++i)
        starts[i] = uint32_t(uint64_t(i) * 8589u + random() % 4096u);  // sorted, irregular sizes
    std::vector<iplfixture::Range> ranges;
    ranges.reserve(kRanges);
    const iplfixture::Layout layouts[] = {iplfixture::Layout::BlockRef, iplfixture::Layout::CountryRef,
                                          iplfixture::Layout::BlockRef, iplfixture::Layout::Block,
                                          iplfixture::Layout::Direct};
    for (uint32_t i = 0; i < kRanges; ++i) {
        const uint32_t end = i + 1 < kRanges ? starts[i + 1] - 1 : 0xFFFFFFFFu;
        const bool china = random() % 10 < 7;
        std::string country = china ? provinces[random() % 34] : countries[random() % 16];
        if (china && random() % 2)
            country += std::string(cityParts[random() % 14]) + cityParts[random() % 14] + "市";
        const std::string area = carriers[random() % 8];
        ranges.push_back({starts[i], end, Gbk(country), Gbk(area), layouts[random() % 5], random() % 3 != 0});
    }
    const std::vector<uint8_t> bytes = iplfixture::RangeDbWriter().Build(std::move(ranges));
    char path[] = "/tmp/torva-bench-ipl-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return {};
    close(fd);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                std::streamsize(bytes.size()));
    return path;
}

std::vector<uint32_t> Addresses()
{
    std::mt19937 random(7);
    std::vector<uint32_t> addresses(65536);
    for (uint32_t& address : addresses)
        address = uint32_t(random());
    return addresses;
}

void Range(benchmark::State& state)
{
    static const std::string path = WriteRangeDb();
    BenchLib lib;
    if (path.empty() || !lib.LoadRange(path)) {
        state.SkipWithError("range database not written");
        return;
    }
    const std::vector<uint32_t> addresses = Addresses();
    size_t i = 0;
    size_t characters = 0;
    for (auto _ : state) {
        characters += bvtext::Length(lib.QueryIPChinaInfo(addresses[i]));
        i = (i + 1) & 0xFFFF;
    }
    benchmark::DoNotOptimize(characters);
    state.SetItemsProcessed(state.iterations());
}

void Country(benchmark::State& state)
{
    BenchLib lib;
    if (access(kCountryData, R_OK) != 0 || !lib.OpenCountry()) {
        state.SkipWithError("no GeoIP country data");
        return;
    }
    const std::vector<uint32_t> addresses = Addresses();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lib.QueryGeoIPInfo(addresses[i], 0));
        i = (i + 1) & 0xFFFF;
    }
    state.SetItemsProcessed(state.iterations());
}

double Min(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}

double Max(const std::vector<double>& v)
{
    return *std::max_element(v.begin(), v.end());
}

} // namespace

BENCHMARK(Range)->Name("RangeDatabase500k/QueryIPChinaInfo")->ComputeStatistics("min", Min)->ComputeStatistics("max", Max);
BENCHMARK(Country)->Name("GeoIPCountryEdition/QueryGeoIPInfo")->ComputeStatistics("min", Min)->ComputeStatistics("max", Max);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
