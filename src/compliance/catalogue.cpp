/*
 * Produces the filing and tax deadlines a business tracks for one base year y: a fixed federal
 * list, and, for one state code, rows expanded from a static table of state entries.
 * state_deadlines makes one row from each annual entry, due in the year after y, and four rows
 * from each quarterly group, with Q4 falling in the year after y. due_on builds every due-date
 * text. The table is built once on first use and only read afterward. A process-wide base year is
 * taken from base::today on first request and guarded by a mutex; it can be fixed early with
 * settle_catalogue_base_year or replaced with _set_catalogue_base_year.
 */
#include "compliance/catalogue.h"

#include <fmt/format.h>

#include <array>
#include <mutex>

#include "base/dates.h"

namespace pellix::compliance {

namespace {

// Name and link of one filing office; state_deadlines copies both into every row that uses the
// office.
struct Agency {
    std::string_view name;
    std::string_view url;
};

// A row without a quarter: due on `month_day` of the year after the base year.
struct AnnualRow {
    std::string_view title;
    // "MM-DD" text that due_on places after the year; it is not checked.
    std::string_view month_day;
    // Copied unchanged into the row's notes.
    std::string_view notes;
};

// Four quarterly rows "{name} — Q1" … "— Q4": Q1 to Q3 due in the base year,
// Q4 in the year after.
struct QuarterlyGroup {
    // Base title; the four rows append " — Q1" through " — Q4" to it.
    std::string_view name;
    // Month-days for Q1 to Q4 in order; the fourth is placed in the year after y.
    std::array<std::string_view, 4> month_days;
    std::string_view notes;
};

// One state. Its first annual row is the entity report; the first row takes
// the first agency, every other annual row the second (or the only one), and
// quarterly rows the last (the third in California).
struct StateEntry {
    // Matched exactly and case-sensitively against the code passed to state_deadlines.
    std::string_view code;
    std::string_view jurisdiction;
    // Must hold at least one agency, since state_deadlines reads front, back and index 0 or 1
    // without a size check. With one agency, every row of the state uses it.
    std::vector<Agency> agencies;
    // Order matters: index 0 is treated as the entity report, and the remaining rows follow it in
    // table order.
    std::vector<AnnualRow> annual;
    // May be empty, and then the state has no quarterly rows. WA lists two groups and so gets
    // eight quarterly rows.
    std::vector<QuarterlyGroup> quarterly;
    // When true, the first annual row is typed DeadlineType::Tax instead of AnnualReport; in the
    // table only AL sets it.
    bool entity_report_is_tax = false;
};

// Quarterly month-days shared by several states: Q1 to Q3 in April, July and October, and Q4 in
// the following January.
constexpr std::array<std::string_view, 4> DUE_20TH = {"04-20", "07-20", "10-20", "01-20"};
constexpr std::array<std::string_view, 4> DUE_MONTH_END = {"04-30", "07-31", "10-31", "01-31"};
constexpr std::array<std::string_view, 4> DUE_25TH = {"04-25", "07-25", "10-25", "01-25"};
constexpr std::array<std::string_view, 4> DUE_15TH = {"04-15", "07-15", "10-15", "01-15"};
constexpr std::array<std::string_view, 4> DUE_23RD = {"04-23", "07-23", "10-23", "01-23"};
// Every quarter is one month later than in the other patterns: May, August, November, and February
// of the next year.
constexpr std::array<std::string_view, 4> DUE_NY = {"05-20", "08-20", "11-20", "02-20"};

// The brace order of each entry is code, jurisdiction, agencies, annual rows, quarterly groups,
// and for AL the entity_report_is_tax flag. An entry ending in {} has no quarterly rows, and codes
// are unique, so a code finds at most one entry.
const std::vector<StateEntry>& state_catalogue() {
    // The function-local static is built on the first call, once even under concurrent callers,
    // and lives until program exit, so the returned reference and the views into it stay valid.
    static const std::vector<StateEntry> catalogue = {
        {"AL",
         "Alabama",
         {{"AL Dept of Revenue", "https://www.revenue.alabama.gov/"}},
         {{"AL Business Privilege Tax Return", "04-15",
           "Pass-through entities file Form PPT through My Alabama Taxes."}},
         {{"AL Sales Tax", DUE_20TH, "File and pay through My Alabama Taxes (MAT)."}},
         true},
        {"AK",
         "Alaska",
         {{"AK Dept of Commerce", "https://www.commerce.alaska.gov/"}},
         {{"AK Biennial Report", "01-02", "LLC biennial report due every two years. No state income or sales tax."}},
         {}},
        {"AZ",
         "Arizona",
         {{"AZ Corp Commission", "https://azcc.gov/"}, {"AZ Dept of Revenue", "https://azdor.gov/"}},
         {{"AZ LLC Annual Report", "04-15", "Filed online with the Arizona Corporation Commission."},
          {"AZ State Income Tax Return", "04-15", "Form 140; business income flows through to the owner's return."}},
         {{"AZ Transaction Privilege Tax", DUE_20TH, "TPT returns are filed and paid on AZTaxes.gov."}}},
        {"AR",
         "Arkansas",
         {{"AR Secretary of State", "https://www.sos.arkansas.gov/"},
          {"AR Dept of Finance", "https://www.dfa.arkansas.gov/"}},
         {{"AR LLC Annual Franchise Tax Report", "05-01", "Filed online with the Arkansas Secretary of State."},
          {"AR State Income Tax Return", "04-15",
           "Form AR1000F; business income flows through to the owner's return."}},
         {{"AR Sales Tax", DUE_20TH, "File and pay through the Arkansas Taxpayer Access Point (ATAP)."}}},
        {"CA",
         "California",
         {{"CA Secretary of State", "https://www.sos.ca.gov/"},
          {"CA Franchise Tax Board", "https://www.ftb.ca.gov/"},
          {"CA Dept of Tax and Fee Admin", "https://www.cdtfa.ca.gov/"}},
         {{"CA LLC Statement of Information", "04-15", "Form LLC-12, filed every two years through bizfile Online."},
          {"CA LLC Annual Franchise Tax", "04-15", "Minimum $800/year even with no income. Form 568."},
          {"CA State Income Tax Return", "04-15", "Form 540; business income flows through to the owner's return."}},
         {{"CA Sales Tax", DUE_MONTH_END, "File through CDTFA online services; a return is due even with no sales."}}},
        {"CO",
         "Colorado",
         {{"CO Secretary of State", "https://www.sos.state.co.us/"},
          {"CO Dept of Revenue", "https://tax.colorado.gov/"}},
         {{"CO LLC Periodic Report", "04-15", "Filed online with the Colorado Secretary of State."},
          {"CO State Income Tax Return", "04-15",
           "Form DR 0104; business income flows through to the owner's return."}},
         {{"CO Sales Tax", DUE_20TH,
           "File and pay through Revenue Online; home-rule cities may collect their own sales tax."}}},
        {"CT",
         "Connecticut",
         {{"CT Secretary of State", "https://portal.ct.gov/sots"}, {"CT Dept of Revenue", "https://portal.ct.gov/drs"}},
         {{"CT LLC Annual Report", "03-31", "Filed online through the Connecticut business portal."},
          {"CT State Income Tax Return", "04-15",
           "Form CT-1040; business income flows through to the owner's return."}},
         {{"CT Sales Tax", DUE_MONTH_END, "File and pay through myconneCT."}}},
        {"DE",
         "Delaware",
         {{"DE Division of Corporations", "https://corp.delaware.gov/"},
          {"DE Division of Revenue", "https://revenue.delaware.gov/"}},
         {{"DE LLC Annual Tax", "06-01", "Flat $300 annual tax for LLCs; no annual report is filed."},
          {"DE State Income Tax Return", "04-30",
           "Form PIT-RES; business income flows through to the owner's return."}},
         {{"DE Gross Receipts Tax", DUE_20TH, "DE has gross receipts tax instead of sales tax."}}},
        {"FL",
         "Florida",
         {{"FL Division of Corporations", "https://dos.fl.gov/sunbiz/"},
          {"FL Dept of Revenue", "https://floridarevenue.com/"}},
         {{"FL LLC Annual Report", "05-01",
           "File on Sunbiz from January 1; a late report carries a $400 fee. No state personal income tax."}},
         {{"FL Sales Tax", DUE_20TH, "Form DR-15, filed and paid through the Department of Revenue's e-services."}}},
        {"GA",
         "Georgia",
         {{"GA Secretary of State", "https://sos.ga.gov/"}, {"GA Dept of Revenue", "https://dor.georgia.gov/"}},
         {{"GA LLC Annual Registration", "04-01", "Filed online through the eCorp portal from January 1."},
          {"GA State Income Tax Return", "04-15", "Form 500; business income flows through to the owner's return."}},
         {{"GA Sales Tax", DUE_20TH, "Form ST-3, filed and paid through the Georgia Tax Center."}}},
        {"HI",
         "Hawaii",
         {{"HI Dept of Commerce", "https://cca.hawaii.gov/"}, {"HI Dept of Taxation", "https://tax.hawaii.gov/"}},
         {{"HI LLC Annual Report", "03-31", "Filed online with the Business Registration Division."},
          {"HI State Income Tax Return", "04-20", "Form N-11; Hawaii's individual return is due April 20."}},
         {{"HI General Excise Tax", DUE_20TH,
           "Form G-45 through Hawaii Tax Online; the annual Form G-49 reconciles the year."}}},
        {"ID",
         "Idaho",
         {{"ID Secretary of State", "https://sos.idaho.gov/"}, {"ID State Tax Commission", "https://tax.idaho.gov/"}},
         {{"ID LLC Annual Report", "04-15", "Filed online with the Secretary of State; no fee when filed on time."},
          {"ID State Income Tax Return", "04-15", "Form 40; business income flows through to the owner's return."}},
         {{"ID Sales Tax", DUE_20TH, "File and pay through the Taxpayer Access Point (TAP)."}}},
        {"IL",
         "Illinois",
         {{"IL Secretary of State", "https://www.ilsos.gov/"}, {"IL Dept of Revenue", "https://tax.illinois.gov/"}},
         {{"IL LLC Annual Report", "04-15", "Filed online with the Secretary of State's business services."},
          {"IL State Income Tax Return", "04-15",
           "Form IL-1040; business income flows through to the owner's return."}},
         {{"IL Sales Tax", DUE_20TH, "Form ST-1, filed through MyTax Illinois."}}},
        {"IN",
         "Indiana",
         {{"IN Secretary of State", "https://www.in.gov/sos/"}, {"IN Dept of Revenue", "https://www.in.gov/dor/"}},
         {{"IN LLC Biennial Report", "04-15", "Business entity report filed every two years through INBiz."},
          {"IN State Income Tax Return", "04-15", "Form IT-40; county income tax is figured on the same return."}},
         {{"IN Sales Tax", DUE_20TH, "File and pay through INTIME."}}},
        {"IA",
         "Iowa",
         {{"IA Secretary of State", "https://sos.iowa.gov/"}, {"IA Dept of Revenue", "https://tax.iowa.gov/"}},
         {{"IA LLC Biennial Report", "04-01", "Biennial report filed online with the Secretary of State."},
          {"IA State Income Tax Return", "04-30", "Form IA 1040; Iowa's individual return is due April 30."}},
         {{"IA Sales Tax", DUE_MONTH_END, "File and pay through GovConnectIowa."}}},
        {"KS",
         "Kansas",
         {{"KS Secretary of State", "https://sos.ks.gov/"}, {"KS Dept of Revenue", "https://www.ksrevenue.gov/"}},
         {{"KS LLC Annual Report", "04-15", "Filed online with the Kansas Secretary of State."},
          {"KS State Income Tax Return", "04-15", "Form K-40; business income flows through to the owner's return."}},
         {{"KS Sales Tax", DUE_25TH, "File and pay through the Kansas Customer Service Center."}}},
        {"KY",
         "Kentucky",
         {{"KY Secretary of State", "https://www.sos.ky.gov/"}, {"KY Dept of Revenue", "https://revenue.ky.gov/"}},
         {{"KY LLC Annual Report", "06-30", "Filed online with the Secretary of State from January 1."},
          {"KY State Income Tax Return", "04-15", "Form 740; local occupational license taxes are filed separately."}},
         {{"KY Sales Tax", DUE_20TH, "File and pay through the Kentucky Business One Stop portal."}}},
        {"LA",
         "Louisiana",
         {{"LA Secretary of State", "https://www.sos.la.gov/"},
          {"LA Dept of Revenue", "https://revenue.louisiana.gov/"}},
         {{"LA LLC Annual Report", "04-15", "Filed online with the Secretary of State through geauxBIZ."},
          {"LA State Income Tax Return", "05-15", "Form IT-540; Louisiana's individual return is due May 15."}},
         {{"LA Sales Tax", DUE_20TH,
           "State sales tax through LaTAP; parish sales taxes are filed with the local collector."}}},
        {"ME",
         "Maine",
         {{"ME Secretary of State", "https://www.maine.gov/sos/"},
          {"ME Revenue Services", "https://www.maine.gov/revenue/"}},
         {{"ME LLC Annual Report", "06-01", "Filed online with the Bureau of Corporations."},
          {"ME State Income Tax Return", "04-15", "Form 1040ME; business income flows through to the owner's return."}},
         {{"ME Sales Tax", DUE_15TH, "File and pay through the Maine Tax Portal."}}},
        {"MD",
         "Maryland",
         {{"MD Dept of Assessments", "https://dat.maryland.gov/"},
          {"MD Comptroller", "https://www.marylandtaxes.gov/"}},
         {{"MD LLC Personal Property Return", "04-15",
           "Annual report and personal property return (Form 1) through Maryland Business Express, even without "
           "business property."},
          {"MD State Income Tax Return", "04-15", "Form 502; county income tax is figured on the same return."}},
         {{"MD Sales Tax", DUE_20TH, "File and pay through the Comptroller's online services."}}},
        {"MA",
         "Massachusetts",
         {{"MA Secretary of State", "https://www.sec.state.ma.us/"},
          {"MA Dept of Revenue", "https://www.mass.gov/orgs/massachusetts-department-of-revenue"}},
         {{"MA LLC Annual Report", "04-01", "Filed online with the Corporations Division."},
          {"MA State Income Tax Return", "04-15", "Form 1; business income flows through to the owner's return."}},
         {{"MA Sales Tax", DUE_20TH, "Form ST-9, filed and paid through MassTaxConnect."}}},
        {"MI",
         "Michigan",
         {{"MI Dept of Licensing", "https://www.michigan.gov/lara"},
          {"MI Dept of Treasury", "https://www.michigan.gov/treasury"}},
         {{"MI LLC Annual Statement", "02-15", "Filed online with the Corporations Division."},
          {"MI State Income Tax Return", "04-15", "Form MI-1040; some cities levy their own income tax."}},
         {{"MI Sales Tax", DUE_20TH,
           "File and pay through Michigan Treasury Online; an annual return reconciles the year."}}},
        {"MN",
         "Minnesota",
         {{"MN Secretary of State", "https://www.sos.state.mn.us/"},
          {"MN Dept of Revenue", "https://www.revenue.state.mn.us/"}},
         {{"MN LLC Annual Renewal", "12-31",
           "Free annual renewal filed online; missing it can end the LLC's good standing."},
          {"MN State Income Tax Return", "04-15", "Form M1; business income flows through to the owner's return."}},
         {{"MN Sales Tax", DUE_20TH, "File and pay through e-Services."}}},
        {"MS",
         "Mississippi",
         {{"MS Secretary of State", "https://www.sos.ms.gov/"}, {"MS Dept of Revenue", "https://www.dor.ms.gov/"}},
         {{"MS LLC Annual Report", "04-15", "Filed online with the Mississippi Secretary of State."},
          {"MS State Income Tax Return", "04-15", "Form 80-105; business income flows through to the owner's return."}},
         {{"MS Sales Tax", DUE_20TH, "File and pay through the Taxpayer Access Point (TAP)."}}},
        {"MO",
         "Missouri",
         {{"MO Secretary of State", "https://www.sos.mo.gov/"}, {"MO Dept of Revenue", "https://dor.mo.gov/"}},
         {{"MO LLC Annual Report", "04-15", "Filed online with the Missouri Secretary of State."},
          {"MO State Income Tax Return", "04-15",
           "Form MO-1040; business income flows through to the owner's return."}},
         {{"MO Sales Tax", DUE_MONTH_END, "File and pay through the Department of Revenue's online filing."}}},
        {"MT",
         "Montana",
         {{"MT Secretary of State", "https://sosmt.gov/"}, {"MT Dept of Revenue", "https://mtrevenue.gov/"}},
         {{"MT LLC Annual Report", "04-15",
           "Filed online with the Secretary of State from January 1. No general sales tax."},
          {"MT State Income Tax Return", "04-15", "Form 2; business income flows through to the owner's return."}},
         {}},
        {"NE",
         "Nebraska",
         {{"NE Secretary of State", "https://sos.nebraska.gov/"},
          {"NE Dept of Revenue", "https://revenue.nebraska.gov/"}},
         {{"NE LLC Biennial Report", "04-01", "Filed every two years online with the Secretary of State."},
          {"NE State Income Tax Return", "04-15", "Form 1040N; business income flows through to the owner's return."}},
         {{"NE Sales Tax", DUE_25TH, "Form 10, filed and paid through NebFile for Business."}}},
        {"NV",
         "Nevada",
         {{"NV Secretary of State", "https://www.nvsos.gov/"}, {"NV Dept of Taxation", "https://tax.nv.gov/"}},
         {{"NV LLC Annual List", "04-30",
           "Annual list of managers or members with the state business license renewal, through SilverFlume."},
          {"NV Commerce Tax Return", "08-14", "Only applies if gross revenue exceeds $4M. No income tax."}},
         {{"NV Sales Tax", DUE_MONTH_END, "File and pay through MyNevadaTax."}}},
        {"NH",
         "New Hampshire",
         {{"NH Secretary of State", "https://www.sos.nh.gov/"}, {"NH Dept of Revenue", "https://www.revenue.nh.gov/"}},
         {{"NH LLC Annual Report", "04-01", "Filed online through QuickStart. No general sales tax."},
          {"NH Business Profits Tax Return", "04-15", "Applies if gross receipts over $92K. Form BPT-EZ."}},
         {}},
        {"NJ",
         "New Jersey",
         {{"NJ Dept of Treasury", "https://www.nj.gov/treasury/"}},
         {{"NJ LLC Annual Report", "04-15", "Filed online with the Division of Revenue and Enterprise Services."},
          {"NJ State Income Tax Return", "04-15",
           "Form NJ-1040; business income flows through to the owner's return."}},
         {{"NJ Sales Tax", DUE_MONTH_END, "Form ST-50, filed online with the Division of Taxation."}}},
        {"NM",
         "New Mexico",
         {{"NM Secretary of State", "https://www.sos.nm.gov/"},
          {"NM Taxation & Revenue", "https://www.tax.newmexico.gov/"}},
         {{"NM LLC Annual Report", "04-15", "Filed online with the New Mexico Secretary of State."},
          {"NM State Income Tax Return", "04-15", "Form PIT-1; business income flows through to the owner's return."}},
         {{"NM Gross Receipts Tax", DUE_25TH,
           "Filed through the Taxpayer Access Point (TAP); New Mexico taxes gross receipts rather than sales."}}},
        {"NY",
         "New York",
         {{"NY Dept of State", "https://dos.ny.gov/"}, {"NY Dept of Taxation", "https://www.tax.ny.gov/"}},
         {{"NY LLC Biennial Statement", "04-15", "Filed every two years with the Department of State; $9 fee."},
          {"NY State Income Tax Return", "04-15", "Form IT-201; New York City residents also pay city tax on it."}},
         {{"NY Sales Tax", DUE_NY, "File and pay through New York's Online Services."}}},
        {"NC",
         "North Carolina",
         {{"NC Secretary of State", "https://www.sosnc.gov/"}, {"NC Dept of Revenue", "https://www.ncdor.gov/"}},
         {{"NC LLC Annual Report", "04-15", "Filed online with the Secretary of State; $200 fee."},
          {"NC State Income Tax Return", "04-15", "Form D-400; business income flows through to the owner's return."}},
         {{"NC Sales Tax", DUE_20TH, "Form E-500, filed and paid online with the Department of Revenue."}}},
        {"ND",
         "North Dakota",
         {{"ND Secretary of State", "https://www.sos.nd.gov/"},
          {"ND Office of State Tax Commissioner", "https://www.tax.nd.gov/"}},
         {{"ND LLC Annual Report", "11-15", "Filed online through FirstStop."},
          {"ND State Income Tax Return", "04-15", "Form ND-1; business income flows through to the owner's return."}},
         {{"ND Sales Tax", DUE_MONTH_END, "File and pay through the Taxpayer Access Point (TAP)."}}},
        {"OH",
         "Ohio",
         {{"OH Secretary of State", "https://www.ohiosos.gov/"}, {"OH Dept of Taxation", "https://tax.ohio.gov/"}},
         {{"OH LLC Biennial Report", "04-15", "Filed with the Ohio Secretary of State."},
          {"OH State Income Tax Return", "04-15", "Form IT 1040; many cities and school districts levy their own."}},
         {{"OH Sales Tax", DUE_23RD, "File and pay through the Ohio Business Gateway."}}},
        {"OK",
         "Oklahoma",
         {{"OK Secretary of State", "https://www.sos.ok.gov/"}, {"OK Tax Commission", "https://oklahoma.gov/tax.html"}},
         {{"OK LLC Annual Certificate", "04-15",
           "Annual certificate filed online with the Secretary of State; $25 fee."},
          {"OK State Income Tax Return", "04-15", "Form 511; business income flows through to the owner's return."}},
         {{"OK Sales Tax", DUE_20TH, "File and pay through OkTAP."}}},
        {"OR",
         "Oregon",
         {{"OR Secretary of State", "https://sos.oregon.gov/"}, {"OR Dept of Revenue", "https://www.oregon.gov/dor/"}},
         {{"OR LLC Annual Report", "04-15", "Filed online with the Corporation Division. No general sales tax."},
          {"OR State Income Tax Return", "04-15", "Form OR-40; business income flows through to the owner's return."},
          {"OR Corporate Activity Tax", "04-15", "Only applies if commercial activity exceeds $750K/year."}},
         {}},
        {"PA",
         "Pennsylvania",
         {{"PA Dept of State", "https://www.dos.pa.gov/"}, {"PA Dept of Revenue", "https://www.revenue.pa.gov/"}},
         {{"PA LLC Annual Report", "09-30", "Annual report filed online with the Bureau of Corporations."},
          {"PA State Income Tax Return", "04-15", "Form PA-40; local earned income tax is filed separately."}},
         {{"PA Sales & Use Tax", DUE_20TH, "File and pay through myPATH."}}},
        {"RI",
         "Rhode Island",
         {{"RI Secretary of State", "https://www.sos.ri.gov/"}, {"RI Division of Taxation", "https://tax.ri.gov/"}},
         {{"RI LLC Annual Report", "04-15", "Filed online with the Rhode Island Secretary of State."},
          {"RI State Income Tax Return", "04-15",
           "Form RI-1040; business income flows through to the owner's return."}},
         {{"RI Sales Tax", DUE_20TH, "File and pay through the Division of Taxation's online portal."}}},
        {"SC",
         "South Carolina",
         {{"SC Secretary of State", "https://sos.sc.gov/"}, {"SC Dept of Revenue", "https://dor.sc.gov/"}},
         {{"SC LLC Annual Report", "04-15", "Filed with the South Carolina Secretary of State."},
          {"SC State Income Tax Return", "04-15", "Form SC1040; business income flows through to the owner's return."}},
         {{"SC Sales Tax", DUE_20TH, "File and pay through MyDORWAY."}}},
        {"SD",
         "South Dakota",
         {{"SD Secretary of State", "https://sdsos.gov/"}, {"SD Dept of Revenue", "https://dor.sd.gov/"}},
         {{"SD LLC Annual Report", "04-01", "Filed online with the Secretary of State. No personal income tax."}},
         {{"SD Sales Tax", DUE_MONTH_END, "File and pay through the Department of Revenue's EPath portal."}}},
        {"TN",
         "Tennessee",
         {{"TN Secretary of State", "https://sos.tn.gov/"}, {"TN Dept of Revenue", "https://www.tn.gov/revenue.html"}},
         {{"TN LLC Annual Report", "04-01",
           "Filed online with the Secretary of State; the fee depends on the members."},
          {"TN Franchise & Excise Tax", "04-15",
           "Form FAE 170 through TNTAP; check the family-owned (FONCE) exemption."}},
         {{"TN Sales Tax", DUE_20TH, "File and pay through TNTAP."}}},
        {"TX",
         "Texas",
         {{"TX Comptroller", "https://comptroller.texas.gov/"}},
         {{"TX LLC Annual Franchise Tax Report", "05-15",
           "Franchise tax report with the Public Information Report; no tax is due below the revenue threshold. No "
           "personal income tax."}},
         {{"TX Sales Tax", DUE_20TH, "File and pay through Webfile."}}},
        {"UT",
         "Utah",
         {{"UT Division of Corporations", "https://corporations.utah.gov/"},
          {"UT State Tax Commission", "https://tax.utah.gov/"}},
         {{"UT LLC Annual Renewal", "04-15", "Annual renewal filed online with the Division of Corporations."},
          {"UT State Income Tax Return", "04-15", "Form TC-40; business income flows through to the owner's return."}},
         {{"UT Sales Tax", DUE_MONTH_END, "File and pay through the Taxpayer Access Point (TAP)."}}},
        {"VT",
         "Vermont",
         {{"VT Secretary of State", "https://sos.vermont.gov/"}, {"VT Dept of Taxes", "https://tax.vermont.gov/"}},
         {{"VT LLC Annual Report", "04-15", "Filed online with the Vermont Secretary of State."},
          {"VT State Income Tax Return", "04-15", "Form IN-111; business income flows through to the owner's return."}},
         {{"VT Sales Tax", DUE_25TH, "File and pay through myVTax."}}},
        {"VA",
         "Virginia",
         {{"VA State Corporation Commission", "https://www.scc.virginia.gov/"},
          {"VA Dept of Taxation", "https://www.tax.virginia.gov/"}},
         {{"VA LLC Annual Registration Fee", "04-15", "Annual registration fee paid online with the SCC."},
          {"VA State Income Tax Return", "05-01", "Form 760; Virginia's individual return is due May 1."}},
         {{"VA Sales Tax", DUE_20TH,
           "Form ST-9, filed and paid through the Department of Taxation's online services."}}},
        {"WA",
         "Washington",
         {{"WA Secretary of State", "https://www.sos.wa.gov/"}, {"WA Dept of Revenue", "https://dor.wa.gov/"}},
         {{"WA LLC Annual Report", "04-15",
           "Filed through the Corporations and Charities Filing System. No income tax."}},
         {{"WA Business & Occupation Tax", DUE_MONTH_END, "B&O tax is reported on the combined excise tax return."},
          {"WA Sales Tax", DUE_MONTH_END, "Sales tax is reported on the same combined excise tax return in My DOR."}}},
        {"WV",
         "West Virginia",
         {{"WV Secretary of State", "https://sos.wv.gov/"}, {"WV State Tax Dept", "https://tax.wv.gov/"}},
         {{"WV LLC Annual Report", "07-01", "Filed online through the West Virginia One Stop Business Portal."},
          {"WV State Income Tax Return", "04-15", "Form IT-140; business income flows through to the owner's return."}},
         {{"WV Sales Tax", DUE_20TH, "File and pay through MyTaxes."}}},
        {"WI",
         "Wisconsin",
         {{"WI Dept of Financial Institutions", "https://www.wdfi.org/"},
          {"WI Dept of Revenue", "https://www.revenue.wi.gov/"}},
         {{"WI LLC Annual Report", "04-15", "Filed online with the Department of Financial Institutions."},
          {"WI State Income Tax Return", "04-15", "Form 1; business income flows through to the owner's return."}},
         {{"WI Sales Tax", DUE_MONTH_END, "File and pay through My Tax Account."}}},
        {"WY",
         "Wyoming",
         {{"WY Secretary of State", "https://sos.wyo.gov/"}},
         {{"WY LLC Annual Report", "04-01",
           "Annual report with license tax ($60 minimum), filed online. No personal income tax."}},
         {}},
        {"DC",
         "Washington DC",
         {{"DC Dept of Consumer & Regulatory Affairs", "https://dlcp.dc.gov/"},
          {"DC Office of Tax and Revenue", "https://otr.cfo.dc.gov/"}},
         {{"DC LLC Biennial Report", "04-01", "Filed every two years through CorpOnline."},
          {"DC Franchise Tax Return", "04-15", "Form D-30 for unincorporated businesses, through MyTax.DC.gov."}},
         {{"DC Sales Tax", DUE_20TH, "Form FR-800Q, filed through MyTax.DC.gov."}}},
    };
    // Every caller shares this one read-only table, and nothing in this file modifies it after
    // construction.
    return catalogue;
}

// The year is zero-padded to four digits and joined to month_day with a hyphen, so an "MM-DD"
// month_day gives "YYYY-MM-DD".
std::string due_on(int year, std::string_view month_day) { return fmt::format("{:04d}-{}", year, month_day); }

// base_year stays empty until catalogue_base_year first runs or a test sets it; base_year_mutex
// guards every access.
std::mutex base_year_mutex;
std::optional<int> base_year;

}  // namespace

// y is the base year: the first three estimated payments fall in y, while the fourth payment, the
// return and the extension deadline fall in y+1. All six rows share one jurisdiction and agency
// and the Tax type.
std::vector<CatalogueDeadline> federal_deadlines(int y) {
    constexpr std::string_view estimated_url =
        "https://www.irs.gov/businesses/small-businesses-self-employed/estimated-taxes";
    constexpr std::string_view estimated_notes = "Pay via IRS Direct Pay or EFTPS. Form 1040-ES.";
    // The arguments map, in order, to the title, type, jurisdiction, agency, due date, frequency,
    // url and notes of CatalogueDeadline. Every row is tagged Annual, the quarterly estimated
    // payments included.
    auto row = [](std::string title, std::string due, std::string_view url, std::string_view notes) {
        return CatalogueDeadline{std::move(title), DeadlineType::Tax, "Federal",        "IRS",
                                 std::move(due),   Frequency::Annual, std::string(url), std::string(notes)};
    };
    return {
        row("Federal Estimated Tax — Q1", due_on(y, "04-15"), estimated_url, estimated_notes),
        row("Federal Estimated Tax — Q2", due_on(y, "06-17"), estimated_url, estimated_notes),
        row("Federal Estimated Tax — Q3", due_on(y, "09-16"), estimated_url, estimated_notes),
        row("Federal Estimated Tax — Q4", due_on(y + 1, "01-15"), estimated_url, estimated_notes),
        row("Federal Tax Return (1040 / Schedule C)", due_on(y + 1, "04-15"),
            "https://www.irs.gov/forms-pubs/about-schedule-c-form-1040",
            "Single-member LLC files on personal 1040 with Schedule C. Extension to Oct 15 available."),
        row("Federal Tax Return — Extension Deadline", due_on(y + 1, "10-15"),
            "https://www.irs.gov/forms-pubs/about-form-4868", "Only applies if extension was filed by April 15."),
    };
}

std::vector<CatalogueDeadline> state_deadlines(std::string_view state_code, int y) {
    std::vector<CatalogueDeadline> rows;
    // A linear search over the table. An unknown code, or a known one in lower case such as "ca",
    // finds no entry and gives an empty vector.
    for (const auto& state : state_catalogue()) {
        if (state.code != state_code) continue;
        const auto& agencies = state.agencies;
        // Index 1 when there are at least two agencies, otherwise 0. For CA, with three, the
        // second and third annual rows use agency 1 and the quarterly rows use agency 2.
        const Agency& other_agency = agencies[agencies.size() > 1 ? 1 : 0];
        const Agency& quarterly_agency = agencies.back();
        // Annual rows keep table order, so the result starts with the entity report, then lists
        // the other annual rows, then the quarterly rows group by group.
        for (size_t i = 0; i < state.annual.size(); ++i) {
            const auto& a = state.annual[i];
            const Agency& agency = i == 0 ? agencies.front() : other_agency;
            // For an entity whose first row is a tax, that row is typed Tax like every later
            // annual row.
            const DeadlineType type =
                (i == 0 && !state.entity_report_is_tax) ? DeadlineType::AnnualReport : DeadlineType::Tax;
            // Every annual row is due in y+1 on its month-day and carries the agency's name and
            // link.
            rows.push_back({std::string(a.title), type, std::string(state.jurisdiction), std::string(agency.name),
                            due_on(y + 1, a.month_day), Frequency::Annual, std::string(agency.url),
                            std::string(a.notes)});
        }
        for (const auto& q : state.quarterly) {
            for (int quarter = 1; quarter <= 4; ++quarter) {
                // Q4 rolls over into the next year: a DUE_20TH group gives Q1 on April 20 of y and
                // Q4 on January 20 of y+1.
                int year = quarter == 4 ? y + 1 : y;
                // The title is the group name plus the quarter, such as " — Q3"; every quarterly
                // row is typed Tax and Quarterly.
                rows.push_back({fmt::format("{} — Q{}", q.name, quarter), DeadlineType::Tax,
                                std::string(state.jurisdiction), std::string(quarterly_agency.name),
                                due_on(year, q.month_days[static_cast<size_t>(quarter - 1)]), Frequency::Quarterly,
                                std::string(quarterly_agency.url), std::string(q.notes)});
            }
        }
        // Codes are unique, so stopping after the first match loses no rows.
        break;
    }
    return rows;
}

// The codes come in table order, as views into the static table that stay valid for the whole
// program.
std::vector<std::string_view> catalogue_state_codes() {
    std::vector<std::string_view> codes;
    for (const auto& state : state_catalogue()) codes.push_back(state.code);
    return codes;
}

int catalogue_base_year() {
    std::lock_guard lock(base_year_mutex);
    // The year is the first four characters of base::today, read by stoi once. Later calls return
    // the cached value, even after the calendar year changes, until _set_catalogue_base_year
    // replaces it.
    if (!base_year) base_year = std::stoi(base::today().substr(0, 4));
    return *base_year;
}

// Fills the cache now, so later calls do not depend on when they run.
void settle_catalogue_base_year() { catalogue_base_year(); }

// A value pins the year; nullopt clears the cache, so the next catalogue_base_year call reads
// today again.
void _set_catalogue_base_year(std::optional<int> year) {
    std::lock_guard lock(base_year_mutex);
    base_year = year;
}

}  // namespace pellix::compliance
