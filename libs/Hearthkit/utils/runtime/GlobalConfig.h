// GlobalConfig: the process-wide settings record of the game programs. Its
// field table is registered as "GlobalConfig"; start-up step 3 sets it to
// its defaults (GlobalConfigInit). Other modules read single flags of
// gGlobalConfig; it changes only through the defaults, the product's set-up
// (ProdSpecificGlobalConfigSetup) and the flag commands below.
#pragma once

#include <stdint.h>

#include "GlobalTypes.h"
#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

// Flags are one-bit fields: each group fills consecutive bits of its own
// words; an integer field ends a group.
// clang-format off
typedef struct GlobalConfig {
	// Each flag is unsigned, so it reads back as 0 or 1. Flags of one 32-bit word are stored
	// together, and writing one rewrites the word: two threads that set different flags of the
	// same word at the same time can lose a change. A bit has no address, so neither a pointer nor
	// offsetof reaches a single flag.
	U32 HideChatWindow : 1;
	U32 UseAwayTeams : 1;
	U32 HideCombatMessages : 1;
	// Fourth flag of the first word; with bits handed out from the low end, as on Windows, its
	// mask is 1 << 3 = 8. A flag inserted above it shifts this one and the later flags of the
	// group, so code built against the old layout would read the wrong bits.
	U32 ServerSaving : 1; // on after GlobalConfigInit
	U32 UserContent : 1;
	U32 AllowOldPatrolData : 1;
	U32 AllowOldEncounterData : 1;
	U32 ManageOffscreenGens : 1;
	U32 OverheadEntityGens : 1;
	U32 DisableFollowCritters : 1;
	U32 RequirePowerTrainer : 1;
	U32 ItemArt : 1;
	U32 ExposeExploitTray : 1;
	U32 BlockItemMoveIfInUse : 1;
	U32 AllowPlayerCostumeFX : 1;
	U32 AllowInteractWhileContactDialogOpen : 1;
	U32 PlayerRequiredToHaveAFaction : 1;
	U32 PlayerRequiredToHaveASpecies : 1;
	U32 PlayerRequiredToHaveAllegiance : 1;
	U32 GurInteractionTooltips : 1;
	U32 AlwaysQuickplay : 1;
	U32 UpdateCurrentMapMissions : 1;
	U32 WeightMapTransferLists : 1;
	U32 ManualSubRank : 1;
	U32 IgnoreUnboundItemCostumes : 1;
	U32 DisplayFreeCostumeChangeAfterLoad : 1;
	U32 LoginCharactersSortByLastPlayed : 1;
	U32 CostumeClothBackSideDefaultsToAvatarCloth : 1;
	U32 CostumeColorDoesNotAffectSkin : 1;
	U32 UseGurPowerDescs : 1;
	U32 UseGurAlgoNames : 1;
	U32 DisableMapRevealData : 1;
	// The 32 flags from HideChatWindow to DisableMapRevealData fill the first word, so this one is
	// bit 0 of the second.
	U32 AllowMultipleItemPowersWithCharges : 1;
	U32 ClientDangerData : 1;
	U32 OpenMissionMusic : 1;
	U32 TimeControlAllowed : 1;
	U32 KillMeCommandRespawns : 1;
	U32 EnableMissionReturnCmd : 1;
	U32 AllowBuyback : 1;
	U32 AllowBuybackUntilMapMove : 1;
	U32 AllowSellback : 1;
	U32 AutoRewardLogging : 1;
	U32 AutoCombatLogging : 1;
	U32 VerboseCombatLogging : 1;
	U32 DisableMissionMapHeatmaps : 1;
	U32 DefaultToOpenTeaming : 1;
	U32 ListModeContactsDoNotContinue : 1;
	U32 DisableFullRespec : 1;
	U32 AllowRespecAwayFromContact : 1;
	U32 AllowNoResultRecipes : 1;
	U32 NoUserMapInstanceChoice : 1;
	U32 SwapMissionOfferDialogText : 1;
	U32 DisableRecruitUpdates : 1;
	U32 DisableGuildEPWithdrawLimit : 1;
	U32 EnableGuildItemWithdrawLimit : 1;
	U32 GuildWithdrawalUsesShardInterval : 1;
	U32 ShowContactOffersOnCooldown : 1;
	U32 LogEncounterSummary : 1;
	U32 KeepLootsOnCorpses : 1;
	U32 DisableGuildFreeCostumeViaNumeric : 1;
	U32 AutoEquipDevices : 1;
	U32 EnableAutoLoot : 1;
	U32 ShowAutoLootOption : 1;
	U32 AutoUnholsterWeapons : 1;
	// Bit 0 of the third word. The group has 86 flags, 32 + 32 + 22, so ten more fit before
	// TargetDual without moving the fields behind it.
	U32 TailorLinesDefaultToNoColorLinkAll : 1;
	U32 ShowCameraFilteringOption : 1;
	U32 ShowCriticalStatusInfoInHUDOptions : 1;
	U32 ShowPlayerRoleInfoInHUDOptions : 1;
	U32 DoNotShowMissionGrantDialogsForContact : 1;
	U32 DoNotShowInProgressMissionsForContact : 1;
	U32 DoNotSkipContactOptionsForMissionTurnIn : 1;
	U32 DoNotEndDialogForMissionOfferActionIfContactOffers : 1;
	U32 DoNotShowHUDOptions : 1;
	U32 DoNotShowChatOptions : 1;
	U32 DoNotInitJoystick : 1;
	U32 JoystickSupportRumble : 1;
	U32 UseGurItemCategoryNamingRules : 1;
	U32 DisableDeathPenaltyOnPvPMaps : 1;
	U32 PlayerCanTrainPowersAnywhere : 1;
	U32 AutoBuyPowersGoInTray : 1;
	U32 EncountersScaleWithActivePets : 1;
	U32 DisableEncounterTeamSizeRangeCheckOnMissionMaps : 1;
	U32 RecruitRequiresUpgraded : 1;
	U32 VxSpecialPublicShardVariablesFeature : 1;
	U32 ClickiesGlowOnMouseover : 1;
	U32 DestructibleInteractOption : 1;
	// A full int, not a bit, so it keeps whatever number is stored. It lies at byte 12, behind the
	// three flag words, and forces the next flag into a new word.
	int TargetDual;
	// This group has 14 flags in the word at byte 16, which leaves 18 bits spare.
	U32 TailorPaymentChoice : 1;
	U32 AutoAttackFirstSlot : 1;
	U32 DelayNotificationsDuringContactDialog : 1;
	U32 AllowGuildstoHaveNoEmblems : 1;
	U32 AllowGuildAllegianceChanges : 1;
	U32 EnforceGuildGuildMemberAllegianceMatch : 1;
	U32 AllowSpecifiedMapVarSeed : 1;
	U32 ForceEnableAmbientCube : 1;
	U32 EnableBulletins : 1;
	U32 GenMapHideUndiscoveredRooms : 1;
	U32 ShowLifetimeOnPassiveBuffs : 1;
	U32 BetterFSMValidation : 1;
	U32 AllowContainerItemsInAuction : 1;
	U32 IgnoreAwayTeamRulesForTeamPets : 1;
	// Another full int between flags, at byte 20. Turned into a one-bit field it would join the
	// groups on both sides: 14 + 1 + 54 = 69 bits need three words where four are used now, and
	// the later fields would move by four bytes.
	int AddRelatedOpenMissionsToPersonalMissionHelper;
	// The 54 flags from here to ShowOpenMissionInCompass take two words, bytes 24 to 31.
	U32 TailorDefaultLowQuality : 1;
	U32 DeactivateHenchmenWhenDroppedFromTeam : 1;
	U32 CostumeCategoryReplace : 1;
	U32 EnableClientComboTracker : 1;
	U32 PreventTerrainMeshImprovements : 1;
	U32 SinglePerPlayerOptionWhenDoorKeyIsPassed : 1;
	U32 EnableUGCUIGens : 1;
	U32 ShowMapIconsOnFakeZones : 1;
	// First of four neighbouring flags that have their own commands. They are bits 8 to 11 of this
	// word, masks 0x100 to 0x800 counted from the low end, so the commands write the same word and
	// should not run on different threads at once.
	U32 NewAnimationSystem : 1;
	U32 UseMovementGraphs : 1;
	U32 UseTybMovementAndAnimationOptions : 1;
	U32 UseXelMovementAndAnimationOptions : 1;
	U32 UseRqAnimationOptionsHACK : 1;
	U32 DamageFloatsDrawOverEntityGen : 1;
	U32 DamageTrackerServerOnlySendFlaggedSpecial : 1;
	U32 TabTargetingLoopsWithNoBreaks : 1;
	U32 TabTargetingAlwaysIncludesActiveCombatants : 1;
	U32 EnablePersistedStores : 1;
	U32 SelfOnlyPowerModeTimers : 1;
	U32 UseCombinedContactIndicators : 1;
	U32 UseGlobalExpressionForInteractableGlowDistance : 1;
	U32 RememberVisitedDialogs : 1;
	U32 EntBuffListOnlyShowBestModInStackGroup : 1;
	U32 RewardTablesUseEncounterLevel : 1;
	U32 CharacterPathMustBeFollowed : 1;
	U32 PetsDontCollideWithPlayer : 1;
	U32 EnemiesDontCollideWithPlayer : 1;
	U32 NPCsDontCollideWithNPCs : 1;
	U32 NoEntityCollision : 1;
	U32 UseZKBaseStatPointsFunction : 1;
	U32 AllowVisitedTrackingForNamespaceMaps : 1;
	U32 DontUseStickyFlightGroundCollision : 1;
	// Bit 0 of this group's second word, of which 22 bits are used.
	U32 LootBagsRemainOnInteractablesUntilEmpty : 1;
	U32 VoiceChat : 1;
	U32 VoiceAds : 1;
	U32 LoadPlayerStatResoucesOnClient : 1;
	U32 EnableAssists : 1;
	U32 DisableSuperJump : 1;
	U32 DontAutoEquipUpgrades : 1;
	U32 EnableSpectator : 1;
	U32 EnableDeadPlayerBodies : 1;
	U32 TargetSelectUnderMouseUsesPowersLOSCheck : 1;
	U32 AutoChooseMapOptionInGameServer : 1;
	U32 SkipPressAnyKey : 1;
	U32 EnableGurTeamWarp : 1;
	U32 KeepOnTeamOnLogout : 1;
	U32 ManageTeamDisconnecteds : 1;
	U32 AlwaysTryToRejoinTeamAfterLogout : 1;
	U32 AllowSuballegianceTeaming : 1;
	U32 QueueSmartGroupGur : 1;
	U32 UIGenSaneLayoutOrder : 1;
	U32 UIGenDisallowExprObjPathing : 1;
	U32 DisablePatchStreamingBuiltinProgress : 1;
	U32 ShowOpenMissionInCompass : 1;
	// Full int at byte 32; it ends the 54-flag group with ten bits of its last word unused.
	int StoreKeybindsPerProfile;
	// The last and, after the first, largest flag group: 80 flags in three words, bytes 36 to 47.
	// The third word is half full, so 16 flags can be appended after UniqueItemsMustBeBound before
	// the following fields move.
	U32 LootModesDontCountAsInteraction : 1;
	U32 EnableLootModesForInteractables : 1;
	U32 CheckOverlayCostumeSpecies : 1;
	U32 DontShowLuckyCharmsInOptions : 1;
	U32 InvertMousePerControlSchemeOption : 1;
	U32 NeverUseItemLevelOnItemInstance : 1;
	U32 AutoConvertCharacterToPremium : 1;
	U32 AutoConvertCharacterToStandard : 1;
	U32 XboxControllersAreJoysticks : 1;
	U32 SilentInteractLocationValidation : 1;
	U32 LightInteractLocationValidation : 1;
	U32 SetMapScaleDefaultOnLoad : 1;
	U32 DisableOldCharacterSlotCheck : 1;
	U32 DiscardDuplicateCritterPets : 1;
	U32 DontOverrideLODOnScaledUnlessUsingLODTemplate : 1;
	U32 RolloverLootIsForPlayersOnly : 1;
	U32 ExposeDeprecatedPowerConfigVars : 1;
	U32 EnableAutoHailDisableOption : 1;
	U32 AutomaticallyCleanUpDeadPets : 1;
	U32 UsePowerStatBonuses : 1;
	U32 SendInnateAttribModData : 1;
	U32 UseLinearMapSnapResolutionScaling : 1;
	U32 EnableGoldenPath : 1;
	U32 DelayDoorInteraction : 1;
	U32 AutoDescRoundToTenths : 1;
	U32 SortPowerTreeStepsByTableLevel : 1;
	U32 HTMLViewerEnabled : 1;
	U32 EnableFMV : 1;
	U32 EnableShaderQualitySlider : 1;
	U32 EnableClusters : 1;
	U32 LegacyInteractBehaviorInUGC : 1;
	U32 CombatDeathPrediction : 1;
	U32 LegacyEncounterDynamicSpawnType : 1;
	U32 RoundItemStatsOnApplyToChar : 1;
	U32 SmartInputSmoothing : 1;
	U32 UgcRewardOverrideEnable : 1;
	U32 DontAllowGADModification : 1;
	U32 LowImportanceInfoDialogs : 1;
	U32 CharacterDetailIncludesPuppets : 1;
	U32 CharacterDetailIncludesTeamRequestPets : 1;
	U32 VirtualShardsOnlyUseRestrictedCharacterSlots : 1;
	U32 HideZoneInstanceNumberInChat : 1;
	U32 ClientImperceptibleFadesImmediately : 1;
	U32 ShowOnlyOneCopyOfEachResolution : 1;
	U32 UseSimplifiedMultiShardCharacterSlotRules : 1;
	U32 AlwaysAllowInteractsInCombat : 1;
	U32 CutsceneDefault_bPlayersAreUntargetable : 1;
	U32 UseBuyBackCountOverride : 1;
	U32 InteractMapLeaveConfirm : 1;
	U32 EnableTwoStepTradeRequest : 1;
	U32 EnableEscrowTrades : 1;
	U32 IgnoreEntityGenOffscreenExpression : 1;
	U32 KeybindsFromControlSchemes : 1;
	U32 NeedRollRequiresUsageMatch : 1;
	U32 DisableRespawnOnPvPMatchStart : 1;
	U32 NoAudioOnPetContactsWithoutPet : 1;
	U32 HUDRearrangeModeEatsKeys : 1;
	U32 MissionRepeatXPAndGoldFilter : 1;
	U32 UseLegacyContactNameOverrideBehavior : 1;
	U32 CostumeEditorDoesntUseItems : 1;
	U32 UseChatTradeChannel : 1;
	U32 UseChatLFGChannel : 1;
	U32 PreventItemLinksInZoneLikeChatChannels : 1;
	U32 NoCostDonationTasksAllowed : 1;
	U32 SubscribeToSharedBank : 1;
	U32 DisableRemoteContactSelling : 1;
	U32 OnlyOneContactPerMission : 1;
	U32 RewardsIgnoreCritterSubRank : 1;
	U32 ClientLoadsMovementRequesterDefs : 1;
	U32 UseItemEquipCooldowns : 1;
	U32 EnableInventoryTick : 1;
	U32 SuspendMouseLookLocksPlayerMovement : 1;
	U32 ProjectilesCollideWithCollisionActors : 1;
	U32 BindItemsWhenGemmed : 1;
	U32 FarcrestErrorSuppress : 1;
	U32 DisableBuildingXBoxOneShaders : 1;
	U32 AprilFoolsOn : 1;
	U32 DisableCostumeViewAlpha : 1;
	U32 PowerAutoBuyMinCostSort : 1;
	U32 UniqueItemsMustBeBound : 1;
	// No bit width here, so this takes the whole word at byte 48 and the full unsigned range. From
	// here on the fields are ordinary ones whose address can be taken.
	U32 uBuyBackCountOverride;
	int MinimumFullscreenResolutionWidth;
	int MinimumFullscreenResolutionHeight;
	int FontSmallSize;
	int FontMediumSize;
	int FontLargeSize;
	// Has no DEFAULT mark: the 2 is stored by GlobalConfigInit after StructInit, so another
	// GlobalConfig filled by StructInit alone does not get it from there.
	int DXTQuality; // 2 after GlobalConfigInit
	int DefaultEditorAggroRadius;
	int MaxOffscreenIconsPlayers;
	int MaxOffscreenIconsCritters;
	float OffscreenIconCombineDistance;
	int MaxActiveMissions;
	float SecondaryMissionCooldownHours;
	float CostumeMirrorChanceRequired;
	float CostumeMirrorChanceOptional;
	float MapSnapOutdoorRes;
	float MapSnapIndoorRes;
	int MapSnapImageCellSize;
	float MapSnapOutdoorOrthoSkewX;
	float MapSnapOutdoorOrthoSkewZ;
	float MapSnapIndoorOrthoSkewX;
	float MapSnapIndoorOrthoSkewZ;
	// The mark behind the semicolon is meant for the field table, not for the C++ type: 0.5
	// reaches the record when StructInit runs over parse_GlobalConfig. A changed default therefore
	// needs the table built again, and a GlobalConfig that never went through StructInit does not
	// have it.
	float FollowTargetEntityDistance; AST(DEFAULT(0.5))
	const char *LevelingNumericItem; AST(POOL_STRING)
	char *UISkinTrayPowerIconHack;
	char *NeedBeforeGreedThreshold;
	char *DefaultLootMode;
	// The first three of these four fields have table defaults (3.0, 0.5 and 0.5); the fourth,
	// rollover_postpickup_linger_time, has none.
	float rollover_distance; AST(DEFAULT(3.0))
	float rollover_display_time; AST(DEFAULT(0.5))
	float rollover_pickup_time; AST(DEFAULT(0.5))
	float rollover_postpickup_linger_time;
	float lootent_postloot_linger_time;
	// Here and in the next two lines the field has the name of its enum type. The enum keyword is
	// needed in front, because inside the struct the plain name means the field once it is
	// declared.
	enum CCGetBaseAttribValues CCGetBaseAttribValues;
	enum CCGetPointsLeft CCGetPointsLeft;
	enum CCValidateAttribChanges CCValidateAttribChanges;
	char *RenamePlayerPuppetClassType;
	float CharSelectionPortraitTextureFov; AST(DEFAULT(-1.0))
	int CharSelectionHeadshotWidth; AST(DEFAULT(128))
	int CharSelectionHeadshotHeight; AST(DEFAULT(128))
	float SpawnPointLoadingScreenDistSq; AST(DEFAULT(40000.0))
	char *ClientSideContactDialogAnimList;
	char *DefaultGuildThemeName;
	U32 uWorldCellGameCRC;
	char *LaunchVideoPath;
	char *CharCreateVideoPath;
	char *CategoryNameForDoors;
	float combatUpdateTimer; AST(DEFAULT(0.1))
	float maxServerFPS; AST(DEFAULT(30.0))
	int UGCMissionRewardScaleOverTime;
	float UGCMissionRewardMaxScale;
	char *UGCMissionDefaultRewardTable;
	char *UGCMissionFeaturedRewardTable;
	char *UGCMissionDefaultNonCombatRewardTable;
	// Whole bytes instead of bits: each has its own address, and writing one does not rewrite its
	// neighbour. On a 64-bit build the two bytes are followed by six of padding, since the next
	// field is a pointer.
	uint8_t UGCAchievementsEnable;
	uint8_t NoUGCRewardsInPreview;
	// One field with four accepted names in the table, the first being its own. Dropping a name
	// from the list takes that spelling away from text that still uses it.
	char *MicrotransactionDefaultCurrency; AST(NAME(MicrotransactionDefaultCurrency, MicrotransactionCurrency, MTCurrency, DefaultCurrency))
	int UGCProjectNoPlayDaysBeforeNoRepublish; AST(DEFAULT(30))
	uint8_t UGCPreviouslyFeaturedMissionsQualifyForRewards;
	char *OverheadGenBone;
	float DefaultTooltipDelay; AST(DEFAULT(1.0))
	char *TutorialMissionName;
	char *DefaultCutsceneForContacts;
	int MinNameLength; AST(DEFAULT(3))
	int MaxNameLength; AST(DEFAULT(50))
	int MaxTeamUpGroupSize; AST(DEFAULT(5))
	int MinimumTeamLevel;
	int MaxHideShowCollisionTris; AST(DEFAULT(2000))
	float UgcRewardOverrideTimeMinutes;
	int CharacterChoiceExtraHeaderForAllegiance;
	int CharacterChoiceExtraHeaderForSubAllegiance;
	int CharacterChoiceExtraHeaderForClass;
	int CharacterChoiceExtraHeaderForPath;
	int CharacterChoiceExtraHeaderForSpecies;
	U32 uProjSpecificLogStringUpdateInterval;
	U32 uSecondsBetweenChangeInstance;
	// Two single bytes between four-byte fields, so two bytes of padding follow; two more byte
	// flags would fit here without moving the next field.
	uint8_t UGCAveragePlayingTimeUsesCustomMapPlayingTime;
	uint8_t UGCMigrateToAveragePlayingTimeUsingCustomMaps;
	U32 uUGCHoursBetweenRecordingCompletionForEntity;
	uint8_t UGCSearchTreatsDefaultLanguageAsAll;
	U32 uBeaconizerJumpHeight; AST(DEFAULT(20))
	uint8_t InteractionsFailIfNodeOnCooldown;
	char *XPNumericNameForAnalyticsLogging;
	uint8_t AllowZeroDurationGroupProjects;
	int DonationTaskMaxCooldownMinutes;
	int MinLevelPointPurchase;
} GlobalConfig;
AUTO_STRUCT;
// clang-format on

extern GlobalConfig gGlobalConfig;

// Start-up step 3: the record from its table's defaults, ServerSaving on,
// DXTQuality 2, then ProdSpecificGlobalConfigSetup().
void GlobalConfigInit(void);

// The flag commands (access level 0): nonzero sets the flag, zero clears it.
void ServerSaving(int serverSaving);
// Shares its name with the flag it writes and touches no other flag: turning this on does not turn
// on UseMovementGraphs.
void NewAnimationSystem(int bNew);
void UseMovementGraphs(int bApply);
// Independent of the Xel command below: neither clears the other's flag, so both can be on at the
// same time.
void UseTybMovementAndAnimationOptions(int bApply);
void UseXelMovementAndAnimationOptions(int bApply);

#ifdef __cplusplus
}
#endif
