/*
 * Holds the updater's user-facing strings in thirteen languages and returns one table per
 * language; fill puts values into a chosen string's {version}, {installed} and {detail}
 * placeholders. Each table is an aggregate initialized by position; as their texts read, the order
 * is title, up-to-date line, update-available line, not-from-package line, no-package-manager
 * line, failure line, notification title and notification body. A new language must keep that
 * order and the placeholder names unchanged.
 */
#include "Services/System/UpdaterTexts.h"

#include <array>

namespace vtl {
namespace {

using L = Localization::Language;

// English is also what forLanguage returns for en and auto_. The controller fills the up-to-date
// line with the installed version as {version}, and the update-available line with the offered
// version as {version} and the installed one as {installed}.
constexpr UpdaterTexts kEnglish{
    "Software Update",
    "Vantorel {version} is the newest version available.",
    "Vantorel {version} is available (you have {installed}). Install it with the system's software updater.",
    "This copy of Vantorel was not installed from a package, so the system's package manager cannot update it.",
    "The update check cannot run: PackageKit is not available.",
    "The update check failed: {detail}",
    "Vantorel {version} is available",
    "Install it with the system's software updater.",
};

// A placeholder spelled differently in a translation is not replaced and would show literally;
// each table here keeps {version} in the up-to-date, update-available and notification-title
// lines, {installed} in the update-available line and {detail} in the failure line.
constexpr UpdaterTexts kGerman{
    "Softwareaktualisierung",
    "Vantorel {version} ist die neueste verfügbare Version.",
    "Vantorel {version} ist verfügbar (installiert ist {installed}). Installiere es mit der Softwareaktualisierung "
    "des Systems.",
    "Diese Kopie von Vantorel wurde nicht aus einem Paket installiert, daher kann die Paketverwaltung des Systems sie "
    "nicht aktualisieren.",
    "Die Suche nach Aktualisierungen ist nicht möglich: PackageKit ist nicht verfügbar.",
    "Die Suche nach Aktualisierungen ist fehlgeschlagen: {detail}",
    "Vantorel {version} ist verfügbar",
    "Installiere es mit der Softwareaktualisierung des Systems.",
};

// The typographic apostrophes and the spaces before colons are part of the text shown; fill leaves
// everything but the placeholders as it is.
constexpr UpdaterTexts kFrench{
    "Mise à jour du logiciel",
    "Vantorel {version} est la version la plus récente disponible.",
    "Vantorel {version} est disponible (vous avez {installed}). Installez-le avec l’outil de mise à jour du système.",
    "Cette copie de Vantorel n’a pas été installée depuis un paquet : le gestionnaire de paquets du système ne peut "
    "pas la mettre à jour.",
    "La recherche de mises à jour ne peut pas se faire : PackageKit n’est pas disponible.",
    "La recherche de mises à jour a échoué : {detail}",
    "Vantorel {version} est disponible",
    "Installez-le avec l’outil de mise à jour du système.",
};

constexpr UpdaterTexts kSpanish{
    "Actualización de software",
    "Vantorel {version} es la versión más reciente disponible.",
    "Vantorel {version} está disponible (tienes {installed}). Instálalo con el actualizador de software del sistema.",
    "Esta copia de Vantorel no se instaló desde un paquete, así que el gestor de paquetes del sistema no puede "
    "actualizarla.",
    "No se pueden buscar actualizaciones: PackageKit no está disponible.",
    "La búsqueda de actualizaciones falló: {detail}",
    "Vantorel {version} está disponible",
    "Instálalo con el actualizador de software del sistema.",
};

constexpr UpdaterTexts kItalian{
    "Aggiornamento software",
    "Vantorel {version} è la versione più recente disponibile.",
    "Vantorel {version} è disponibile (hai {installed}). Installalo con lo strumento di aggiornamento del sistema.",
    "Questa copia di Vantorel non è stata installata da un pacchetto, quindi il gestore di pacchetti del sistema non "
    "può aggiornarla.",
    "Impossibile cercare aggiornamenti: PackageKit non è disponibile.",
    "La ricerca di aggiornamenti non è riuscita: {detail}",
    "Vantorel {version} è disponibile",
    "Installalo con lo strumento di aggiornamento del sistema.",
};

constexpr UpdaterTexts kPortuguese{
    "Atualização de software",
    "O Vantorel {version} é a versão mais recente disponível.",
    "O Vantorel {version} está disponível (tem {installed}). Instale-o com o atualizador de software do sistema.",
    "Esta cópia do Vantorel não foi instalada a partir de um pacote, por isso o gestor de pacotes do sistema não a "
    "pode atualizar.",
    "Não é possível procurar atualizações: o PackageKit não está disponível.",
    "A procura de atualizações falhou: {detail}",
    "O Vantorel {version} está disponível",
    "Instale-o com o atualizador de software do sistema.",
};

constexpr UpdaterTexts kDutch{
    "Software-update",
    "Vantorel {version} is de nieuwste beschikbare versie.",
    "Vantorel {version} is beschikbaar (je hebt {installed}). Installeer het met de software-updater van het systeem.",
    "Deze kopie van Vantorel is niet uit een pakket geïnstalleerd, dus het pakketbeheer van het systeem kan haar niet "
    "bijwerken.",
    "Zoeken naar updates kan niet: PackageKit is niet beschikbaar.",
    "Zoeken naar updates is mislukt: {detail}",
    "Vantorel {version} is beschikbaar",
    "Installeer het met de software-updater van het systeem.",
};

// Here the update-available and notification-title lines put {version} after the words; fill
// replaces by name, not by position, so word order may differ per language.
constexpr UpdaterTexts kPolish{
    "Aktualizacja oprogramowania",
    "Vantorel {version} to najnowsza dostępna wersja.",
    "Dostępny jest Vantorel {version} (masz {installed}). Zainstaluj go za pomocą aktualizatora systemu.",
    "Ta kopia Vantorel nie została zainstalowana z pakietu, więc menedżer pakietów systemu nie może jej "
    "zaktualizować.",
    "Nie można sprawdzić aktualizacji: PackageKit jest niedostępny.",
    "Sprawdzanie aktualizacji nie powiodło się: {detail}",
    "Dostępny jest Vantorel {version}",
    "Zainstaluj go za pomocą aktualizatora systemu.",
};

// fill works on bytes and only looks for the ASCII placeholder names, so the surrounding text
// passes through unchanged.
constexpr UpdaterTexts kJapanese{
    "ソフトウェア・アップデート",
    "Vantorel {version} は利用可能な最新バージョンです。",
    "Vantorel {version} が利用可能です（現在は {installed}）。システムのソフトウェア・アップデートでインストールしてください。",
    "この Vantorel はパッケージからインストールされていないため、システムのパッケージマネージャでは更新できません。",
    "アップデートを確認できません: PackageKit が利用できません。",
    "アップデートの確認に失敗しました: {detail}",
    "Vantorel {version} が利用可能です",
    "システムのソフトウェア・アップデートでインストールしてください。",
};

constexpr UpdaterTexts kChinese{
    "软件更新",
    "Vantorel {version} 已是最新版本。",
    "Vantorel {version} 现已推出（当前为 {installed}）。请使用系统的软件更新工具安装。",
    "此 Vantorel 副本并非通过软件包安装，因此系统的包管理器无法更新它。",
    "无法检查更新：PackageKit 不可用。",
    "检查更新失败：{detail}",
    "Vantorel {version} 现已推出",
    "请使用系统的软件更新工具安装。",
};

constexpr UpdaterTexts kTurkish{
    "Yazılım Güncelleme",
    "Vantorel {version} mevcut en yeni sürümdür.",
    "Vantorel {version} kullanılabilir (sizdeki: {installed}). Sistemin yazılım güncelleyicisiyle yükleyin.",
    "Vantorel'in bu kopyası bir paketten yüklenmedi, bu yüzden sistemin paket yöneticisi onu güncelleyemez.",
    "Güncelleme denetimi yapılamıyor: PackageKit kullanılamıyor.",
    "Güncelleme denetimi başarısız oldu: {detail}",
    "Vantorel {version} kullanılabilir",
    "Sistemin yazılım güncelleyicisiyle yükleyin.",
};

// The notification title and body are the pair the controller posts for an automatic check that
// finds a newer version.
constexpr UpdaterTexts kRussian{
    "Обновление программ",
    "Vantorel {version} — самая новая доступная версия.",
    "Доступен Vantorel {version} (установлен {installed}). Установите его средством обновления системы.",
    "Эта копия Vantorel установлена не из пакета, поэтому менеджер пакетов системы не может её обновить.",
    "Проверить обновления нельзя: PackageKit недоступен.",
    "Не удалось проверить обновления: {detail}",
    "Доступен Vantorel {version}",
    "Установите его средством обновления системы.",
};

constexpr UpdaterTexts kKorean{
    "소프트웨어 업데이트",
    "Vantorel {version}이(가) 사용 가능한 최신 버전입니다.",
    "Vantorel {version}을(를) 사용할 수 있습니다(현재 {installed}). 시스템의 소프트웨어 업데이트로 설치하세요.",
    "이 Vantorel은 패키지로 설치되지 않았으므로 시스템의 패키지 관리자가 업데이트할 수 없습니다.",
    "업데이트를 확인할 수 없습니다: PackageKit을 사용할 수 없습니다.",
    "업데이트 확인에 실패했습니다: {detail}",
    "Vantorel {version}을(를) 사용할 수 있습니다",
    "시스템의 소프트웨어 업데이트로 설치하세요.",
};

// Each search resumes after the inserted value, so a value containing `name` is not replaced
// again. Example: "a{v}b{v}" with "x" finds {v} at 1, giving "axb{v}", then searches from 2, finds
// it at 3 and gives "axbx".
void replaceAll(std::string& s, std::string_view name, std::string_view value) {
    for (std::size_t at = s.find(name); at != std::string::npos; at = s.find(name, at + value.size()))
        s.replace(at, name.size(), value);
}

}  // namespace

// Returns a reference to a table with static storage, so callers may keep it for the program's
// lifetime.
const UpdaterTexts& UpdaterTexts::forLanguage(Localization::Language language) {
    switch (language) {
        case L::de: return kGerman;
        case L::fr: return kFrench;
        case L::es: return kSpanish;
        case L::it: return kItalian;
        case L::pt: return kPortuguese;
        case L::nl: return kDutch;
        case L::pl: return kPolish;
        case L::ja: return kJapanese;
        case L::zh: return kChinese;
        case L::tr: return kTurkish;
        case L::ru: return kRussian;
        case L::ko: return kKorean;
        // en and auto_ leave the switch and take the English table below, as does any value that
        // no case names.
        case L::en:
        case L::auto_: break;
    }
    return kEnglish;
}

// Example: fill(updateAvailable, "2.1", "2.0") gives "... 2.1 is available (you have 2.0) ..."; an
// empty value removes its placeholder, and a placeholder a text lacks costs nothing.
std::string UpdaterTexts::fill(std::string_view text, std::string_view version, std::string_view installed,
                               std::string_view detail) {
    std::string s(text);
    // The replacements run in order on the growing text, so a version that itself contained
    // "{installed}" or "{detail}" would be replaced again by the later steps.
    replaceAll(s, "{version}", version);
    replaceAll(s, "{installed}", installed);
    replaceAll(s, "{detail}", detail);
    return s;
}

}  // namespace vtl
