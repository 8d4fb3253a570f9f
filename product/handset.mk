# Product makefile lines for the four handset components: include this file
# from the product's device.mk, e.g.
#     $(call inherit-product, vendor/handset/product/handset.mk)
# with the repository at vendor/handset (any folder under vendor/ will do;
# change the paths below to match).
#
# The repository builds on Android 11 (API level 30) and later: Android.bp's
# soong_config_module_type came with Android 11. The make macro
# soong_config_set came later (Android 12), so this file sets the Soong
# config variable with the plain variables, which every release from
# Android 11 on reads. On Android 12 and later the three lines of the key
# material may be written as
#     $(call soong_config_set,libkeyvault,key_material,true)

# Three of the deliverables (libkeyvault below). prox_calibrate brings
# prox_calibrate.rc with it.
# libpcmtap only where the application loads it from the vendor partition
# (see public.libraries.txt); an application that carries it in its own APK
# needs no line here.
PRODUCT_PACKAGES += \
    prox_calibrate \
    touchwake \
    libpcmtap

# libkeyvault and its key material. The product defines, in an Android.bp of
# its own, the filegroup holding its key-material file (made with
# keyvault-keygen; never the repository's TEST set):
#     filegroup {
#         name: "libkeyvault_key_material",
#         srcs: ["handset.keymaterial"],
#     }
# and sets HANDSET_KEY_MATERIAL := true before it inherits this file. Only
# then are libkeyvault installed and the Soong config variable
# libkeyvault.key_material set: the variable set without the filegroup would
# stop the whole build (a module that depends on an undefined one), so a
# product without key material gets the other three and no libkeyvault.
ifeq ($(HANDSET_KEY_MATERIAL),true)
PRODUCT_PACKAGES += libkeyvault
SOONG_CONFIG_NAMESPACES += libkeyvault
SOONG_CONFIG_libkeyvault += key_material
SOONG_CONFIG_libkeyvault_key_material := true
endif

# The vendor libraries an application may load: the product's own
# /vendor/etc/public.libraries.txt gets the line of public.libraries.txt
# here. A product without one may install this one:
#     PRODUCT_COPY_FILES += \
#         vendor/handset/product/public.libraries.txt:$(TARGET_COPY_OUT_VENDOR)/etc/public.libraries.txt
