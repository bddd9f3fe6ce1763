/*
 * Builds the Linux IOReport sources from cpufreq files under the root folder. subscribe lists the
 * cpufreq policy folders in numeric order and keeps those whose time_in_state parses. It names
 * each one PCPU<n> or ECPU<n> by whether its first CPU is in the second performance level.
 * CpufreqSubscription then re-reads every kept file on each sample into one buffer it reuses.
 * currentClocks collects each CPU's scaling_cur_freq path per level, and CpufreqCurrentClocks
 * averages the reads that succeed into the two level means.
 */
#include "platform/linux/LinuxIOReport.h"

#include <fmt/format.h>
#include <algorithm>
#include <charconv>

#include "platform/linux/LinuxSysctlProvider.h"
#include "platform/linux/SysFs.h"

namespace vtl {
namespace {

namespace fs = std::filesystem;

// One channel: its published name and the time_in_state file that is read again for every sample.
struct PolicyChannel {
    std::string name;
    fs::path statsFile;
};

// "freq_khz time" lines, ascending by frequency; nothing when the file cannot be read or is empty.
std::optional<std::vector<IOReport::State>> readTimeInState(const fs::path& file, std::string& buffer) {
    // The text lands in the caller's buffer, which a subscription keeps and reuses from call to
    // call.
    if (!sysfs::readInto(file, buffer)) return std::nullopt;
    std::vector<std::pair<std::int64_t, std::int64_t>> rows;
    std::string_view text = buffer;
    while (!text.empty()) {
        auto eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        // A last line without a newline gives npos, which empties the text and ends the loop after
        // this line.
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        line = sysfs::trim(line);
        auto space = line.find(' ');
        // Blank or malformed lines are skipped rather than failing the whole file.
        if (space == std::string_view::npos) continue;
        std::int64_t freq = 0, time = 0;
        auto a = line.substr(0, space), b = sysfs::trim(line.substr(space + 1));
        if (std::from_chars(a.data(), a.data() + a.size(), freq).ec != std::errc{}) continue;
        if (std::from_chars(b.data(), b.data() + b.size(), time).ec != std::errc{}) continue;
        rows.emplace_back(freq, time);
    }
    if (rows.empty()) return std::nullopt;
    // Pairs sort by frequency first, so rows 1800000/5 and 600000/9 come out as 600MHz then
    // 1800MHz, whatever the file order.
    std::sort(rows.begin(), rows.end());
    std::vector<IOReport::State> states;
    states.reserve(rows.size());
    // Integer division truncates kHz to MHz: 1766400 becomes "1766MHz".
    for (auto [freq, time] : rows) states.push_back({fmt::format("{}MHz", freq / 1000), time});
    return states;
}

class CpufreqSubscription final : public IOReport::Subscription {
  public:
    CpufreqSubscription(std::string group, std::string subgroup, std::vector<PolicyChannel> channels)
        : group_(std::move(group)), subgroup_(std::move(subgroup)), channels_(std::move(channels)) {}

    std::optional<IOReport::Sample> createSamples() override {
        IOReport::Sample sample;
        for (const auto& c : channels_) {
            auto states = readTimeInState(c.statsFile, buffer_);
            if (!states) continue;  // a policy that went away (CPU offline) drops out
            sample.push_back({group_, subgroup_, c.name, std::move(*states)});
        }
        // When every policy failed to read, the result is no sample rather than an empty one.
        if (sample.empty()) return std::nullopt;
        return sample;
    }

  private:
    std::string group_, subgroup_;
    std::vector<PolicyChannel> channels_;
    std::string buffer_;
};

// scaling_cur_freq of each CPU of the two performance levels. A CPU that is offline (its policy
// inactive) fails to read and is left out of its level's mean.
class CpufreqCurrentClocks final : public IOReport::CurrentClocks {
  public:
    explicit CpufreqCurrentClocks(std::vector<std::vector<fs::path>> levels) : levels_(std::move(levels)) {}

    std::optional<Reading> read() override {
        Reading r;
        // Only the first two levels are used: index 0 feeds pMHz and index 1 feeds eMHz.
        for (std::size_t level = 0; level < levels_.size() && level < 2; ++level) {
            double sumKHz = 0;
            int count = 0;
            for (const auto& file : levels_[level]) {
                if (!sysfs::readInto(file, buffer_)) continue;
                auto text = sysfs::trim(buffer_);
                std::uint64_t khz = 0;
                auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), khz);
                // A zero reading is dropped like a failed read, so it does not drag the mean down.
                if (ec != std::errc{} || khz == 0) continue;
                sumKHz += double(khz);
                ++count;
            }
            // The mean is taken in kHz and then scaled: 2400000 and 1800000 kHz give 2100 MHz.
            if (count > 0) (level == 0 ? r.pMHz : r.eMHz) = sumKHz / count / 1000.0;
        }
        if (!r.pMHz && !r.eMHz) return std::nullopt;
        return r;
    }

  private:
    std::vector<std::vector<fs::path>> levels_;
    std::string buffer_;
};

}  // namespace

std::unique_ptr<IOReport::CurrentClocks> LinuxIOReport::currentClocks() {
    std::vector<std::vector<fs::path>> levels;
    bool any = false;
    // Each level gets its own list even when it has no files, so level 1 stays at index 1 and
    // keeps feeding eMHz.
    for (const auto& cpus : LinuxSysctlProvider(root_).performanceLevels()) {
        auto& files = levels.emplace_back();
        for (int cpu : cpus) {
            auto file = sysfs::under(root_, fmt::format("/sys/devices/system/cpu/cpu{}/cpufreq/scaling_cur_freq", cpu));
            std::error_code ec;
            // Only existence is checked here; a file that later fails to read is skipped in
            // read().
            if (!fs::exists(file, ec)) continue;
            files.push_back(std::move(file));
            any = true;
        }
    }
    if (!any) return nullptr;
    return std::make_unique<CpufreqCurrentClocks>(std::move(levels));
}

std::unique_ptr<IOReport::Subscription> LinuxIOReport::subscribe(std::string_view group, std::string_view subgroup) {
    // Only this group and subgroup pair is served; any other request gets nullptr.
    if (group != "CPU Stats" || subgroup != "CPU Core Performance States") return nullptr;
    auto levels = LinuxSysctlProvider(root_).performanceLevels();
    // With fewer than two levels, every policy counts as performance.
    auto isEfficiency = [&](int cpu) {
        return levels.size() >= 2 && std::find(levels[1].begin(), levels[1].end(), cpu) != levels[1].end();
    };
    std::vector<std::pair<int, fs::path>> policies;
    std::error_code ec;
    // A missing cpufreq folder sets ec and the loop runs zero times, which leads to nullptr below.
    for (const auto& e : fs::directory_iterator(sysfs::under(root_, "/sys/devices/system/cpu/cpufreq"), ec)) {
        auto name = e.path().filename().string();
        if (!name.starts_with("policy")) continue;
        // The number after "policy" is parsed so that the sort puts policy2 before policy10.
        policies.emplace_back(std::atoi(name.c_str() + 6), e.path());
    }
    std::sort(policies.begin(), policies.end());
    std::vector<PolicyChannel> channels;
    int pCount = 0, eCount = 0;
    std::string buffer;
    for (const auto& [n, dir] : policies) {
        auto stats = dir / "stats" / "time_in_state";
        // A policy whose statistics cannot be read now gets no channel and uses up no PCPU or ECPU
        // number.
        if (!readTimeInState(stats, buffer)) continue;
        auto cpus = sysfs::readLine(dir / "related_cpus");
        if (!cpus || cpus->empty()) cpus = sysfs::readLine(dir / "affected_cpus");
        std::vector<int> list;
        if (cpus) {
            // related_cpus is a space-separated list; parseCpuList takes commas.
            std::string commas = *cpus;
            std::replace(commas.begin(), commas.end(), ' ', ',');
            list = sysfs::parseCpuList(commas);
        }
        // Only the first listed CPU decides the level; an unreadable CPU list makes the policy a
        // performance channel.
        bool efficiency = !list.empty() && isEfficiency(list.front());
        channels.push_back({efficiency ? fmt::format("ECPU{}", eCount++) : fmt::format("PCPU{}", pCount++), stats});
    }
    if (channels.empty()) return nullptr;
    return std::make_unique<CpufreqSubscription>(std::string(group), std::string(subgroup), std::move(channels));
}

}  // namespace vtl
